// The SMTP submission client: connects and greets, authenticates once per connection (AUTH
// LOGIN or a SASL mechanism, after STARTTLS when TLS is configured and offered), stamps the
// message with the mail agent's name and sends it through the transaction of TPxSMTPBase. Also
// VRFY, EXPN and a one-call QuickSend.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/mail/PxSMTPBase.h"

namespace Praxo {

enum class TPxSMTPAuthenticationType { satNone, satDefault, satSASL };

class TPxSMTP : public TPxSMTPBase {
 public:
  TPxSMTP();
  ~TPxSMTP() override;

  /// satDefault (the default): AUTH LOGIN with Username and Password when a user name is set;
  /// satSASL: the mechanisms of SASLMechanisms (turns UseEhlo on); satNone: no authentication.
  TPxSMTPAuthenticationType AuthType() const { return FAuthType; }
  void SetAuthType(TPxSMTPAuthenticationType value);
  /// With satDefault, authenticate only when the server advertises LOGIN (true by default).
  bool ValidateAuthLoginCapability() const { return FValidateAuthLoginCapability; }
  void SetValidateAuthLoginCapability(bool value) { FValidateAuthLoginCapability = value; }
  TPxSASLEntries& SASLMechanisms() { return FSASLMechanisms; }
  void SetSASLMechanisms(const TPxSASLEntries& value) { FSASLMechanisms.Assign(value); }
  /// Whether this connection has authenticated.
  bool DidAuthenticate() const { return FDidAuthenticate; }

  /// Explicit or required TLS also turns UseEhlo on.
  void SetUseTLS(TPxUseTLS value) override;

  /// Opens the connection, reads the 220 greeting and greets (EHLO/HELO); a failure drops the
  /// connection without QUIT and is raised.
  void Connect() override;
  using TPxSMTPBase::Connect;
  /// STARTTLS when configured, then the login of AuthType, once per connection; returns whether
  /// the connection is authenticated.
  bool Authenticate() { return AuthenticateImpl(); }
  /// EXPN: the reply's lines (AResults is emptied first).
  void Expand(std::string_view userName, TStrings& results) { ExpandImpl(userName, results); }
  /// VRFY: the reply's first line.
  std::string Verify(std::string_view userName) { return VerifyImpl(userName); }

  /// Sends one message (subject, comma-separated recipients, sender, text) through a client of
  /// its own on port 25 of the host, without authentication or TLS.
  static void QuickSend(const std::string& host, const std::string& subject,
                        const std::string& to, const std::string& from, const std::string& text);
  static void QuickSend(const std::string& host, const std::string& subject,
                        const std::string& to, const std::string& from, const std::string& text,
                        const std::string& contentType, const std::string& charset,
                        const std::string& contentTransferEncoding);

  /// From another TPxSMTP: AuthType, HeloName, SASLMechanisms, UseEhlo, UseTLS, Host,
  /// MailAgent, Port, Username, Password, PipeLine.
  void Assign(const TPersistent& source) override;

 protected:
  virtual bool AuthenticateImpl();
  virtual void ExpandImpl(std::string_view userName, TStrings& results);
  virtual std::string VerifyImpl(std::string_view userName);
  void SetUseEhloImpl(bool value) override;
  void InternalSend(TPxMessage& message, std::string_view sender,
                    const TPxEMailAddressList& recipients) override;
  void DisconnectImpl(bool notifyPeer) override;
  /// QUIT, expecting 221.
  void DisconnectNotifyPeer() override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;

 private:
  TPxSMTPAuthenticationType FAuthType = TPxSMTPAuthenticationType::satDefault;
  bool FValidateAuthLoginCapability = true;
  TPxSASLEntries FSASLMechanisms{this};
  bool FDidAuthenticate = false;
};

}  // namespace Praxo
