// The part of an SMTP client that the submission client and the relay share: the EHLO/HELO
// greeting and its capability list, the STARTTLS upgrade, and the mail transaction (MAIL FROM,
// RCPT TO, DATA, the message, ".") one command at a time or pipelined (RFC 2920), with the
// recovery after a refusal. Subclasses open the connection and read the greeting, then call
// SendGreeting.
//
// What a caller gives never changes a command: a value written into a command line (sender,
// recipients, HeloName, VerpDelims) holding CR, LF or NUL, or an address holding "<" or ">",
// raises EPxSMTPArgumentError before anything is written. The message goes out with every line
// ending in CR LF: a CR or LF inside a line of it ends that line there (the IO handler's
// dot-stuffed line writer), and the line after it is stuffed like any other, so no text can end
// DATA early.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/mail/PxReplySMTP.h"
#include "Protocols/message/PxMessageClient.h"
#include "system/PxException.h"

namespace Praxo {

class TPxMessage;
class TPxEMailAddressItem;
class TPxEMailAddressList;

/// A value that would change what a command says (a line break, NUL, or "<"/">" in an address).
PX_DECLARE_EXCEPTION(EPxSMTPArgumentError, EPxException);

/// Asked whether to go on after the server refused a recipient (code and text of the reply).
using TPxSMTPFailedRecipient =
    std::function<void(TPxBaseComponent* sender, const std::string& address,
                       const std::string& code, const std::string& text, bool& vContinue)>;
/// Asked whether to greet with HELO after the server refused EHLO.
using TPxSMTPFailedEHLO = std::function<void(TPxBaseComponent* sender, const std::string& code,
                                             const std::string& text, bool& vContinue)>;

/// The reply codes each step of a transaction accepts.
inline const std::vector<int> RCPTTO_ACCEPT = {250, 251};
inline const std::vector<int> MAILFROM_ACCEPT = {250};
inline const std::vector<int> DATA_ACCEPT = {354};
inline const std::vector<int> DATA_PERIOD_ACCEPT = {250};

class TPxSMTPBase : public TPxMessageClient {
 public:
  /// Ports 25 (regular), 465 (implicit TLS) and 587 (explicit TLS); Port 25.
  TPxSMTPBase();
  ~TPxSMTPBase() override;

  /// The mail agent's name (the submission client's X-Mailer header).
  const std::string& MailAgent() const { return FMailAgent; }
  void SetMailAgent(std::string value) { FMailAgent = std::move(value); }
  /// The name sent with EHLO/HELO; empty: the local host name.
  const std::string& HeloName() const { return FHeloName; }
  void SetHeloName(std::string value) { FHeloName = std::move(value); }
  /// Greet with EHLO (true) or HELO only; false also turns PipeLine off.
  bool UseEhlo() const { return FUseEhlo; }
  void SetUseEhlo(bool value) { SetUseEhloImpl(value); }
  /// Send the transaction pipelined when the server offers PIPELINING; true turns UseEhlo on.
  bool PipeLine() const { return FPipeLine; }
  void SetPipeLine(bool value);
  /// Ask for VERP (VERP or XVERP, as the server names it) on MAIL FROM.
  bool UseVerp() const { return FUseVerp; }
  void SetUseVerp(bool value) { FUseVerp = value; }
  /// The VERP delimiters, sent after "=" when not empty.
  const std::string& VerpDelims() const { return FVerpDelims; }
  void SetVerpDelims(std::string value) { FVerpDelims = std::move(value); }

  /// EHLO (or HELO) with the name; Capabilities gets the EHLO reply's lines but the first.
  void SendGreeting();
  /// STARTTLS when the handler is a TLS one still in the clear and UseTLS asks for TLS; then
  /// EHLO again. A missing or refused STARTTLS is decided by UseTLS and the events.
  void StartTLS();

  /// To the message's To, Cc and Bcc addresses, from its Sender (else From) address.
  void Send(TPxMessage& message);
  void Send(TPxMessage& message, const TPxEMailAddressList& recipients);
  void Send(TPxMessage& message, std::string_view sender);
  void Send(TPxMessage& message, const TPxEMailAddressList& recipients, std::string_view sender);

  TPxSMTPFailedRecipient OnFailedRecipient;
  TPxSMTPFailedEHLO OnFailedEHLO;

  TPxReplyClass GetReplyClass() const override;

 protected:
  virtual void SetUseEhloImpl(bool value);
  /// The transaction: pipelined when PipeLine is set and the server offers PIPELINING.
  virtual void InternalSend(TPxMessage& message, std::string_view sender,
                            const TPxEMailAddressList& recipients);
  bool GetSupportsTLS() override;

  /// Whether Capabilities holds the line (without regard to case).
  bool HasCapability(std::string_view line) const;
  /// Raises EPxSMTPArgumentError when the value holds CR, LF or NUL.
  static void CheckCommandText(std::string_view value, std::string_view what);
  /// Raises EPxSMTPArgumentError for a sender or a recipient that could change MAIL or RCPT,
  /// or for VerpDelims holding a line break.
  void CheckEnvelope(std::string_view sender, const TPxEMailAddressList& recipients) const;

  /// Any failure but a refused reply leaves the connection out of step: it is dropped.
  int SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                  IPxTextEncoding encoding) override;
  /// A reply of at most SMTPMaxReplyLines lines; a failure to read one drops the connection.
  int GetInternalResponseImpl(IPxTextEncoding encoding) override;
  /// Closes without sign-off and without raising.
  void DropConnection() noexcept;

 private:
  void SendNoPipelining(TPxMessage& message, std::string_view sender,
                        const TPxEMailAddressList& recipients);
  void SendPipelining(TPxMessage& message, std::string_view sender,
                      const TPxEMailAddressList& recipients);
  /// Writes the message and the "." line through the write buffer (a few large writes).
  void WriteMessageData(TPxMessage& message);
  std::string MailFromLine(std::string_view sender) const;
  bool FailedRecipientCanContinue(const std::string& address);

  std::string FMailAgent;
  std::string FHeloName;
  bool FUseEhlo = true;
  bool FPipeLine = false;
  bool FUseVerp = false;
  std::string FVerpDelims;
};

/// The most lines an SMTP reply may have.
inline constexpr int SMTPMaxReplyLines = 1000;

}  // namespace Praxo
