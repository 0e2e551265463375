// The IMAP4rev1 server (RFC 3501) on the explicit-TLS command server. Every command is answered
// either by the application through its OnCommand... event, or, while that event is unassigned
// and UseDefaultMechanismsForUnassignedCommands is set, by a built-in behaviour over the storage
// events (OnDefMech...) through which the application supplies mailboxes and messages.
//
// Every line on the wire is written by the server itself through DoSendReply; a tagged reply
// carries the tag of the command being served. Command arguments are read as RFC 3501 reads
// them: atoms, quoted strings with their backslash escapes (handed on unquoted), parenthesised
// lists and literals ending an APPEND. A handler that raises still ends its command with the
// tag, BAD and the exception's text. A connection silent for IdleTimeout (30 minutes, RFC 3501
// 5.4) is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/mail/PxReplyIMAP4.h"
#include "Protocols/message/PxMailBox.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "core/PxCommandHandlers.h"
#include "core/PxContext.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxIMAP4ServerException, EPxException);

class TPxIMAP4Server;

/// One connection's state: its session state, login, selected mailbox and the tag of the
/// command being served.
class TPxIMAP4PeerContext : public TPxServerContext {
 public:
  TPxIMAP4PeerContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list = nullptr);
  ~TPxIMAP4PeerContext() override;

  TPxIMAP4ConnectionState ConnectionState() const noexcept { return FConnectionState; }
  const std::string& LoginName() const noexcept { return FLoginName; }
  void SetLoginName(std::string_view value) { FLoginName = value; }
  /// The selected mailbox; a cleared one has the read-only state and no name.
  TPxMailBox& MailBox() noexcept { return *FMailBox; }
  /// The tag of the command being handled.
  const std::string& IMAP4Tag() const noexcept { return FIMAP4Tag; }
  /// The connection runs over TLS.
  bool UsingTLS() const;

 private:
  friend class TPxIMAP4Server;
  TPxIMAP4ConnectionState FConnectionState = TPxIMAP4ConnectionState::csAny;
  std::string FLoginName;
  std::unique_ptr<TPxMailBox> FMailBox;
  std::string FIMAP4Tag;
  TPxReplyIMAP4 FLastCommand;
};

using TIMAP4CommandEvent =
    std::function<void(TPxContext* aContext, const std::string& aTag, const std::string& aCmd)>;
using TPxIMAP4CommandBeforeEvent =
    std::function<void(TPxCommandHandlers& aSender, std::string& aData, TPxContext* aContext)>;
using TPxIMAP4CommandBeforeSendEvent =
    std::function<void(TPxContext* aContext, const std::string& aData)>;

using TPxIMAP4DefMech1 =
    std::function<bool(const std::string& aLoginName, const std::string& aMailbox)>;
using TPxIMAP4DefMech2 = std::function<bool(const std::string& aLoginName,
                                            const std::string& aMailBoxName, TPxMailBox& aMailBox)>;
using TPxIMAP4DefMech3 =
    std::function<std::string(const std::string& aLoginName, const std::string& aMailbox)>;
using TPxIMAP4DefMech4 =
    std::function<bool(const std::string& aLoginName, const std::string& aOldMailboxName,
                       const std::string& aNewMailboxName)>;
using TPxIMAP4DefMech5 =
    std::function<bool(const std::string& aLoginName, const std::string& aMailBoxName,
                       TStrings& aMailBoxNames, TStrings& aMailBoxFlags)>;
using TPxIMAP4DefMech6 = std::function<bool(const std::string& aLoginName,
                                            const std::string& aMailbox, TPxMessage& aMessage)>;
using TPxIMAP4DefMech7 =
    std::function<bool(const std::string& aLoginName, const std::string& aSourceMailBox,
                       const std::string& aMessageUID, const std::string& aDestinationMailbox)>;
using TPxIMAP4DefMech8 = std::function<std::int64_t(
    const std::string& aLoginName, const std::string& aMailbox, TPxMessage& aMessage)>;
using TPxIMAP4DefMech9 =
    std::function<bool(const std::string& aLoginName, const std::string& aMailbox,
                       TPxMessage& aMessage, TPxMessage& aTargetMessage)>;
/// The raw lines of a message, without their line ends, as bytes. For a FETCH the server first
/// asks OnDefMechGetMessageSize; when that size and the lines added both pass 1 MiB, the lines
/// go to the client as they are added (the FETCH line announcing that size), so that a large
/// message never lies whole in memory: the list then holds none of them and takes only more
/// lines at its end (any other change raises). The lines must then add up to that size exactly
/// (each with its CR LF); a literal that cannot be completed so ends the connection, with
/// OnCommandError told why. Smaller messages are sent with the count of their lines.
using TPxIMAP4DefMech10 =
    std::function<bool(const std::string& aLoginName, const std::string& aMailbox,
                       TPxMessage& aMessage, TStrings& aLines)>;
using TPxIMAP4DefMech11 = std::function<bool(TPxCommand& aSender, bool aReadOnly)>;
using TPxIMAP4DefMech12 = std::function<bool(TStrings& aParams, int aMailBoxParam)>;
using TPxIMAP4DefMech13 =
    std::function<bool(const std::string& aLoginName, const std::string& aMailBoxName,
                       const std::string& aNewUIDNext)>;
using TPxIMAP4DefMech14 =
    std::function<std::string(const std::string& aLoginName, const std::string& aMailBoxName,
                              const std::string& aUID)>;

class TPxIMAP4Server : public TPxExplicitTLSServer {
 public:
  /// Ports 143 (regular and explicit TLS) and 993 (implicit TLS); IdleTimeout 30 minutes.
  TPxIMAP4Server();
  ~TPxIMAP4Server() override;

  /// The greeting without a version text, and a bare NO for every failed built-in LOGIN.
  bool SaferMode() const noexcept { return FSaferMode; }
  void SetSaferMode(bool value) noexcept { FSaferMode = value; }
  bool UseDefaultMechanismsForUnassignedCommands() const noexcept { return FUseDefaultMechanisms; }
  void SetUseDefaultMechanismsForUnassignedCommands(bool value) noexcept {
    FUseDefaultMechanisms = value;
  }
  /// For the application's storage events; the server never reads it.
  const std::string& RootPath() const noexcept { return FRootPath; }
  void SetRootPath(std::string_view value) { FRootPath = value; }
  /// The one password the built-in LOGIN accepts (compared exactly); empty: none is accepted.
  const std::string& DefaultPassword() const noexcept { return FDefaultPassword; }
  void SetDefaultPassword(std::string_view value) { FDefaultPassword = value; }
  /// The hierarchy separator written in LIST and LSUB lines.
  char MailBoxSeparator() const noexcept { return FMailBoxSeparator; }
  /// The largest APPEND literal taken (64 MiB); a larger one is refused with NO and never read.
  std::int64_t MaxAppendSize() const noexcept { return FMaxAppendSize; }
  void SetMaxAppendSize(std::int64_t value) noexcept { FMaxAppendSize = value; }

  TPxIMAP4CommandBeforeEvent OnBeforeCmd;
  TPxIMAP4CommandBeforeSendEvent OnBeforeSend;
  TIMAP4CommandEvent OnCommandCAPABILITY;
  TIMAP4CommandEvent OnCommandNOOP;
  TIMAP4CommandEvent OnCommandLOGOUT;
  TIMAP4CommandEvent OnCommandAUTHENTICATE;
  TIMAP4CommandEvent OnCommandLOGIN;
  TIMAP4CommandEvent OnCommandSELECT;
  TIMAP4CommandEvent OnCommandEXAMINE;
  TIMAP4CommandEvent OnCommandCREATE;
  TIMAP4CommandEvent OnCommandDELETE;
  TIMAP4CommandEvent OnCommandRENAME;
  TIMAP4CommandEvent OnCommandSUBSCRIBE;
  TIMAP4CommandEvent OnCommandUNSUBSCRIBE;
  TIMAP4CommandEvent OnCommandLIST;
  TIMAP4CommandEvent OnCommandLSUB;
  TIMAP4CommandEvent OnCommandSTATUS;
  TIMAP4CommandEvent OnCommandAPPEND;
  TIMAP4CommandEvent OnCommandCHECK;
  TIMAP4CommandEvent OnCommandCLOSE;
  TIMAP4CommandEvent OnCommandEXPUNGE;
  TIMAP4CommandEvent OnCommandSEARCH;
  TIMAP4CommandEvent OnCommandFETCH;
  TIMAP4CommandEvent OnCommandSTORE;
  TIMAP4CommandEvent OnCommandCOPY;
  TIMAP4CommandEvent OnCommandUID;
  TIMAP4CommandEvent OnCommandX;
  /// Told of an exception in a handler (ACmd: its text) and of a refused STARTTLS.
  TIMAP4CommandEvent OnCommandError;

  TPxIMAP4DefMech1 OnDefMechDoesImapMailBoxExist;
  TPxIMAP4DefMech1 OnDefMechCreateMailBox;
  TPxIMAP4DefMech1 OnDefMechDeleteMailBox;
  TPxIMAP4DefMech1 OnDefMechIsMailBoxOpen;
  TPxIMAP4DefMech2 OnDefMechSetupMailbox;
  TPxIMAP4DefMech3 OnDefMechNameAndMailBoxToPath;
  TPxIMAP4DefMech3 OnDefMechGetNextFreeUID;
  TPxIMAP4DefMech4 OnDefMechRenameMailBox;
  TPxIMAP4DefMech5 OnDefMechListMailBox;
  TPxIMAP4DefMech6 OnDefMechDeleteMessage;
  TPxIMAP4DefMech7 OnDefMechCopyMessage;
  TPxIMAP4DefMech8 OnDefMechGetMessageSize;
  TPxIMAP4DefMech9 OnDefMechGetMessageHeader;
  TPxIMAP4DefMech10 OnDefMechGetMessageRaw;
  TPxIMAP4DefMech11 OnDefMechOpenMailBox;
  TPxIMAP4DefMech12 OnDefMechReinterpretParamAsMailBox;
  TPxIMAP4DefMech13 OnDefMechUpdateNextFreeUID;
  TPxIMAP4DefMech14 OnDefMechGetFileNameToWriteAppendMessage;

  // ---- reply senders: "tag" is the tag of the command being served
  /// tag OK text
  void SendOkReply(TPxCommand& command, std::string_view text);
  /// tag BAD text
  void SendBadReply(TPxCommand& command, std::string_view text);
  void SendBadReply(TPxCommand& command, std::string_view format,
                    std::initializer_list<TPxFormatArg> args);
  /// tag NO text; "tag NO" for an empty text
  void SendNoReply(TPxCommand& command, std::string_view text = {});
  void SendNoReply(TPxCommand& command, std::string_view format,
                   std::initializer_list<TPxFormatArg> args);
  void SendWrongConnectionState(TPxCommand& command);
  void SendErrorOpenedReadOnly(TPxCommand& command);
  void SendUnsupportedCommand(TPxCommand& command);
  void SendIncorrectNumberOfParameters(TPxCommand& command);
  void SendUnassignedDefaultMechanism(TPxCommand& command);
  /// tag NO "Must issue a STARTTLS command first", and the connection closes after the command.
  void MustUseTLS(TPxCommand& command);
  /// OnBeforeSend, then the line and CR LF as they stand (bytes beyond ASCII unchanged).
  void DoSendReply(TPxContext* context, std::string_view line);
  void DoSendReply(TPxContext* context, std::string_view format,
                   std::initializer_list<TPxFormatArg> args);

  // ---- parameter routines over a list of space-separated words
  /// Joins the words from the one at index that begins with the opening character up to the one
  /// that ends with its closing one ('(' ')', '[' ']', else the same character) into that
  /// parameter, without the two; false when there is no such pair.
  static bool ReassembleParams(char openChar, TStrings& params, int paramIndex);
  static bool ReinterpretParamAsFlags(TStrings& params, int paramIndex);
  static bool ReinterpretParamAsDataItems(TStrings& params, int paramIndex);
  static bool ReinterpretParamAsQuotedStr(TStrings& params, int paramIndex);
  /// False for an index outside the list or an empty parameter; a parameter beginning with a
  /// double quote is reassembled; any other is taken as it stands.
  static bool ReinterpretParamAsMailBox(TStrings& params, int paramIndex);
  /// The text without its surrounding double quotes, when it has both.
  static std::string StripQuotesIfNecessary(std::string_view text);
  /// The words of "(" words ")" into the list; false (and the list empty) otherwise.
  static bool FlagStringToFlagList(TStrings& list, std::string_view text);
  /// The system flag words of a set (\Recent never), as FLAGS lists them.
  static std::string MessageFlagSetToStr(TPxMessageFlagsSet flags);
  /// The list index of the first message whose UID is the same number, or -1.
  static std::int64_t GetRecordForUID(std::string_view uid, TPxMailBox& mailBox);
  /// The message numbers (list index + 1, ascending) a sequence set addresses, as decimal text:
  /// by number or, in UID mode, by UID ("*" the last one; UIDs not in the list are skipped).
  /// In sequence mode a number beyond the list is answered BAD "Message number %d does not
  /// exist" and the result is false. A malformed set raises EPxIMAP4ServerException.
  bool MessageSetToMessageNumbers(bool useUID, TPxCommand& command, std::string_view messageSet,
                                  TStrings& messageNumbers);

  // ---- built-in message commands (answer the client themselves)
  void ProcessFetch(bool useUID, TPxCommand& command, TStrings& params);
  void ProcessSearch(bool useUID, TPxCommand& command, TStrings& params);
  bool ProcessStore(bool useUID, TPxCommand& command, TStrings& params);
  void ProcessCopy(bool useUID, TPxCommand& command, TStrings& params);
  /// Deletes the selected mailbox's messages flagged \Deleted through OnDefMechDeleteMessage;
  /// with sendUntagged each removal is told as "* n EXPUNGE" (RFC 3501 7.4.1 numbering). True
  /// when every deletion succeeded.
  bool ExpungeRecords(TPxCommand& command, bool sendUntagged = true);

 protected:
  void InitializeCommandHandlers() override;
  TPxReplyClass GetReplyClass() override;
  TPxRepliesClass GetRepliesClass() override;
  std::unique_ptr<TPxReply> CreateGreeting() override;
  std::unique_ptr<TPxReply> CreateExceptionReply() override;
  std::unique_ptr<TPxReply> CreateHelpReply() override;
  std::unique_ptr<TPxReply> CreateMaxConnectionReply() override;
  std::unique_ptr<TPxReply> CreateReplyUnknownCommand() override;
  void SendGreeting(TPxContext* context, TPxReply& greeting) override;
  void DoReplyUnknownCommand(TPxContext* context, const std::string& line) override;
  std::string ReadCommandLine(TPxContext* context) override;
  void DoConnect(TPxContext* context) override;
  void DoMaxConnectionsExceeded(TPxIOHandler* ioHandler) override;

  /// Takes the tag off every command line before it is dispatched.
  virtual void DoBeforeCmd(TPxCommandHandlers& sender, std::string& line, TPxContext* context);
  /// A handler raised: "tag BAD text", then OnCommandError.
  virtual void DoCmdHandlersException(const std::string& text, TPxContext* context);

  virtual void DoCommandCAPABILITY(TPxCommand& command);
  virtual void DoCommandNOOP(TPxCommand& command);
  virtual void DoCommandLOGOUT(TPxCommand& command);
  virtual void DoCommandAUTHENTICATE(TPxCommand& command);
  virtual void DoCommandLOGIN(TPxCommand& command);
  virtual void DoCommandSELECT(TPxCommand& command);
  virtual void DoCommandEXAMINE(TPxCommand& command);
  virtual void DoCommandCREATE(TPxCommand& command);
  virtual void DoCommandDELETE(TPxCommand& command);
  virtual void DoCommandRENAME(TPxCommand& command);
  virtual void DoCommandSUBSCRIBE(TPxCommand& command);
  virtual void DoCommandUNSUBSCRIBE(TPxCommand& command);
  virtual void DoCommandLIST(TPxCommand& command);
  virtual void DoCommandLSUB(TPxCommand& command);
  virtual void DoCommandSTATUS(TPxCommand& command);
  virtual void DoCommandAPPEND(TPxCommand& command);
  virtual void DoCommandCHECK(TPxCommand& command);
  virtual void DoCommandCLOSE(TPxCommand& command);
  virtual void DoCommandEXPUNGE(TPxCommand& command);
  virtual void DoCommandSEARCH(TPxCommand& command);
  virtual void DoCommandFETCH(TPxCommand& command);
  virtual void DoCommandSTORE(TPxCommand& command);
  virtual void DoCommandCOPY(TPxCommand& command);
  virtual void DoCommandUID(TPxCommand& command);
  virtual void DoCommandX(TPxCommand& command);
  virtual void DoCommandSTARTTLS(TPxCommand& command);

 private:
  struct TCommandEntry;
  bool CanStartTLS(TPxIMAP4PeerContext& context) const;
  bool TLSIsRequired(TPxIMAP4PeerContext& context) const;
  void SendTagged(TPxCommand& command, std::string_view status, std::string_view text);
  bool Dispatch(TPxCommand& command, const TIMAP4CommandEvent& event);
  /// Whether the command goes on: the session is in one of the states (else the wrong-state
  /// reply) and the command's own event, if any, leaves it to the server.
  bool Admit(TPxCommand& command, std::initializer_list<TPxIMAP4ConnectionState> states,
             const TIMAP4CommandEvent& event);
  /// tag OK "Completed" when done, else tag NO with the failure.
  void SendCompleted(TPxCommand& command, bool done, const TPxResourceString& failure);
  void ListOrLsub(TPxCommand& command, std::string_view word);
  void SendSelectData(TPxCommand& command, bool readOnly);
  /// A literal already begun cannot be completed: OnCommandError hears why, and the connection
  /// closes after the command without another byte.
  void AbandonLiteral(TPxCommand& command, const std::string& reason);

  bool FSaferMode = false;
  bool FUseDefaultMechanisms = true;
  std::string FRootPath = "\\imapmail";
  std::string FDefaultPassword;
  char FMailBoxSeparator = '.';
  std::int64_t FMaxAppendSize = 64 * 1024 * 1024;
};

}  // namespace Praxo
