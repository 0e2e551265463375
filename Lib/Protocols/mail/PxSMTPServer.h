// The SMTP server: receives mail for an application. Each command's decision goes to the
// application through an event; a verdict starts as the refusal or the neutral answer.
//
// Replies carry RFC 3463 enhanced codes only for clients that greeted with EHLO. Replies of a
// pipelined group are batched (bounded) and leave together. The message data of DATA ends only
// at CR LF "." CR LF and that of BDAT is read by its count, so no data ever runs as a command.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/mail/PxReplySMTP.h"
#include "Protocols/message/PxEMailAddress.h"
#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "core/PxContext.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

class TPxCommand;
class TPxSMTPServer;

PX_DECLARE_EXCEPTION(EPxSMTPServerError, EPxException);
PX_DECLARE_EXCEPTION(EPxSMTPServerNoRcptTo, EPxSMTPServerError);

enum class TPxSMTPState { pxSMTPNone, pxSMTPHelo, pxSMTPMail, pxSMTPRcpt, pxSMTPData, pxSMTPBDat };
enum class TPxSMTPBodyType { pxSMTP7Bit, pxSMTP8BitMime, pxSMTPBinaryMime };
enum class TPxSPFReply { spfNone, spfNeutral, spfPass, spfFail, spfSoftFail, spfTempError,
                         spfPermError };
enum class TPxMailFromReply { mAccept, mReject, mSystemFull, mLimitExceeded };
enum class TPxRCPToReply { rAddressOk, rRelayDenied, rInvalid, rWillForward, rNoForward,
                           rTooManyAddresses, rDisabledPerm, rDisabledTemp, rSystemFull,
                           rLimitExceeded };
enum class TPxDataReply { dOk, dMBFull, dSystemFull, dLocalProcessingError, dTransactionFailed,
                          dLimitExceeded };

/// Reads the message data of DATA: everything up to CR LF "." CR LF (the CR LF before the dot
/// belongs to the message), a leading "." of a line removed (RFC 5321 4.5.2). A line begins only
/// after CR LF; a bare CR or LF is data like any other byte, so "\n.\n", "\n.\r\n" and
/// "\r\n.\n" never end the message. Line lengths do not matter.
class TPxSMTPDataReader {
 public:
  /// Takes bytes until the terminator; returns how many it took. The message's bytes go to
  /// output in runs. Once Done, nothing more is taken.
  std::size_t Feed(const std::uint8_t* data, std::size_t size,
                   const std::function<void(const std::uint8_t*, std::size_t)>& output);
  bool Done() const noexcept { return FState == State::Done; }

 private:
  enum class State { LineStart, Middle, CR, Dot, DotCR, Done };
  State FState = State::LineStart;
};

/// The parameters of MAIL and RCPT after the path: name=value pieces split at blanks.
struct TPxSMTPPath {
  std::string Path;    ///< the first word (the path as written)
  std::string Params;  ///< the rest
};
/// Splits the text after "FROM:" or "TO:": leading blanks skipped, the first word the path.
TPxSMTPPath PxSMTPSplitPath(std::string_view text);
/// The BDAT parameters: the chunk size (false when absent, not a number or negative) and LAST.
struct TPxSMTPBDatParams {
  bool SizeValid = false;
  std::int64_t Size = 0;
  bool Last = false;
  bool BadSecond = false;  ///< a second parameter other than LAST
};
TPxSMTPBDatParams PxSMTPParseBDat(const TStrings& params);
/// The text with control characters (below a blank, and DEL) removed, for the trace lines.
std::string PxSMTPTraceText(std::string_view text);

/// One connection of the SMTP server: the greeting, the login and the transaction in progress.
class TPxSMTPServerContext : public TPxServerContext {
 public:
  TPxSMTPServerContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list = nullptr);
  ~TPxSMTPServerContext() override;

  TPxSMTPState SMTPState() const { return FSMTPState; }
  void SetSMTPState(TPxSMTPState value) { FSMTPState = value; }
  const std::string& From() const { return FFrom; }
  void SetFrom(std::string value) { FFrom = std::move(value); }
  TPxEMailAddressList& RCPTList() { return FRCPTList; }
  bool HELO() const { return FHELO; }
  void SetHELO(bool value) { FHELO = value; }
  bool EHLO() const { return FEHLO; }
  void SetEHLO(bool value) { FEHLO = value; }
  const std::string& HeloString() const { return FHeloString; }
  void SetHeloString(std::string value) { FHeloString = std::move(value); }
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  /// Never filled by the server: the password of a login is not kept.
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  bool LoggedIn() const { return FLoggedIn; }
  void SetLoggedIn(bool value) { FLoggedIn = value; }
  /// The SIZE announced with MAIL; -1 when none.
  std::int64_t MsgSize() const { return FMsgSize; }
  void SetMsgSize(std::int64_t value) { FMsgSize = value; }
  /// Set by the application when this server is the message's final stage: a Received-Path
  /// line with the envelope sender then leads the message.
  bool FinalStage() const { return FFinalStage; }
  void SetFinalStage(bool value) { FFinalStage = value; }
  /// Reply batching: on, replies collect in the connection's write buffer (at most 64 KiB at a
  /// time); off, the buffer is flushed.
  bool PipeLining() const { return FPipeLining; }
  void SetPipeLining(bool value);

  bool UsingTLS() const;
  bool CanUseExplicitTLS() const;
  bool TLSIsRequired() const;
  TPxSMTPServer* SMTPServer() const;

  /// Ends the transaction; with isTLSReset (or before any greeting) forgets the greeting and the
  /// login as well.
  virtual void Reset(bool isTLSReset);

 protected:
  friend class TPxSMTPServer;
  /// Switches batching on while more input is waiting, off otherwise.
  void CheckPipeLine();

  TPxSMTPBodyType FBodyType = TPxSMTPBodyType::pxSMTP8BitMime;
  /// The message of BDAT chunks so far, with its capture state.
  std::unique_ptr<TStream> FBDATStream;
  std::int64_t FBDATLimit = -1;
  bool FBDATOverflow = false;

 private:
  TPxSMTPState FSMTPState = TPxSMTPState::pxSMTPNone;
  std::string FFrom;
  TPxEMailAddressList FRCPTList;
  bool FHELO = false;
  bool FEHLO = false;
  std::string FHeloString;
  std::string FUsername;
  std::string FPassword;
  bool FLoggedIn = false;
  std::int64_t FMsgSize = -1;
  bool FFinalStage = false;
  bool FPipeLining = false;
  std::string FPeerHostName;  ///< the peer's reverse lookup, made once per connection
  std::string FLocalHostName;
};

using TOnSMTPEvent = std::function<void(TPxSMTPServerContext* sender)>;
using TOnSMTPUserLoginEvent =
    std::function<void(TPxSMTPServerContext* sender, const std::string& username,
                       const std::string& password, bool& vAuthenticated)>;
using TOnSPFCheck =
    std::function<void(TPxSMTPServerContext* sender, const std::string& ip,
                       const std::string& domain, const std::string& identity,
                       TPxSPFReply& vAction)>;
using TOnMailFromEvent =
    std::function<void(TPxSMTPServerContext* sender, const std::string& address,
                       const TStrings& params, TPxMailFromReply& vAction)>;
using TOnRcptToEvent =
    std::function<void(TPxSMTPServerContext* sender, const std::string& address,
                       const TStrings& params, TPxRCPToReply& vAction, std::string& vForward)>;
/// The stream to capture the message into; the server owns it from here and frees it after the
/// message. Left empty, the server captures into memory.
using TOnDataStreamEvent =
    std::function<void(TPxSMTPServerContext* sender, std::unique_ptr<TStream>& vStream)>;
using TOnReceived = std::function<void(TPxSMTPServerContext* sender, std::string& received)>;
using TOnMsgReceive =
    std::function<void(TPxSMTPServerContext* sender, TStream& msg, TPxDataReply& vAction)>;

class TPxSMTPServer : public TPxExplicitTLSServer {
 public:
  TPxSMTPServer();
  ~TPxSMTPServer() override;

  void SetUseTLS(TPxUseTLS value) override { TPxExplicitTLSServer::SetUseTLS(value); }
  const std::string& ServerName() const { return FServerName; }
  void SetServerName(std::string value) { FServerName = std::move(value); }
  bool AllowPipelining() const { return FAllowPipelining; }
  void SetAllowPipelining(bool value) { FAllowPipelining = value; }
  /// Message size limit in bytes (trace lines included), 0: none; advertised as SIZE.
  std::int64_t MaxMsgSize() const { return FMaxMsgSize; }
  void SetMaxMsgSize(std::int64_t value) { FMaxMsgSize = value > 0 ? value : 0; }
  /// The most a message captured into the server's own memory (no OnBeforeMsg stream) may
  /// hold; beyond, it is read to its end and refused like one over MaxMsgSize. 0: no limit.
  std::int64_t MaxMemoryMsgSize() const { return FMaxMemoryMsgSize; }
  void SetMaxMemoryMsgSize(std::int64_t value) { FMaxMemoryMsgSize = value > 0 ? value : 0; }
  /// Recipients one transaction may have; 0: no limit.
  int MaxRecipients() const { return FMaxRecipients; }
  void SetMaxRecipients(int value) { FMaxRecipients = value > 0 ? value : 0; }

  TOnSMTPUserLoginEvent OnUserLogin;
  TOnSPFCheck OnSPFCheck;
  TOnSMTPEvent OnReset;
  TOnMailFromEvent OnMailFrom;
  TOnRcptToEvent OnRcptTo;
  TOnDataStreamEvent OnBeforeMsg;
  TOnReceived OnReceived;
  TOnMsgReceive OnMsgReceive;

  /// The reply with its enhanced code when useEnhanced (an EHLO client), else without.
  static void SetEnhReply(TPxReply& reply, int code, std::string_view enhancedCode,
                          std::string_view text, bool useEnhanced);

 protected:
  std::unique_ptr<TPxReply> CreateGreeting() override;
  std::unique_ptr<TPxReply> CreateReplyUnknownCommand() override;
  void DoReplyUnknownCommand(TPxContext* context, const std::string& line) override;
  TPxRepliesClass GetRepliesClass() override;
  TPxReplyClass GetReplyClass() override;
  void InitializeCommandHandlers() override;
  std::string ReadCommandLine(TPxContext* context) override;
  void DoConnect(TPxContext* context) override;

  void DoReset(TPxSMTPServerContext* context, bool isTLSReset);
  bool SPFAuthOk(TPxSMTPServerContext* context, TPxReply& reply, const std::string& command,
                 const std::string& domain, const std::string& identity);
  /// Prepares the capture stream and writes the trace lines; limit gets the most the stream
  /// may hold (-1: no limit).
  std::unique_ptr<TStream> MsgBegan(TPxSMTPServerContext* context, std::int64_t& limit);
  /// Checks the size, asks the application and sends the reply.
  void MsgReceived(TPxCommand& command, TStream& stream, bool overflow);
  /// The reset after a message (DATA, or BDAT with LAST), whatever became of it.
  void EndMessage(TPxSMTPServerContext* context) noexcept;

  void CommandEHLO(TPxCommand& command);
  void CommandHELO(TPxCommand& command);
  void CommandAUTH(TPxCommand& command);
  void CommandQUIT(TPxCommand& command);
  void CommandRSET(TPxCommand& command);
  void CommandSTARTTLS(TPxCommand& command);
  void CommandMAIL(TPxCommand& command);
  void CommandRCPT(TPxCommand& command);
  void CommandDATA(TPxCommand& command);
  void CommandBDAT(TPxCommand& command);

 private:
  std::string FServerName;
  bool FAllowPipelining = false;
  std::int64_t FMaxMsgSize = 0;
  std::int64_t FMaxMemoryMsgSize = 64 * 1024 * 1024;
  int FMaxRecipients = 1000;
};

}  // namespace Praxo
