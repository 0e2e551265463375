#include "Protocols/mail/PxSMTP.h"

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/message/PxEMailAddress.h"
#include "Protocols/message/PxMessage.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxSMTP::TPxSMTP() = default;
TPxSMTP::~TPxSMTP() = default;

void TPxSMTP::SetAuthType(TPxSMTPAuthenticationType value) {
  FAuthType = value;
  if (value == TPxSMTPAuthenticationType::satSASL) SetUseEhlo(true);
}

void TPxSMTP::SetUseEhloImpl(bool value) {
  TPxSMTPBase::SetUseEhloImpl(value);
  if (value) return;
  // HELO offers no extensions: neither SASL nor STARTTLS nor pipelining can be asked for.
  FAuthType = TPxSMTPAuthenticationType::satDefault;
  if (UseTLS() == TPxUseTLS::utUseRequireTLS || UseTLS() == TPxUseTLS::utUseExplicitTLS) {
    SetUseTLS(TPxUseTLS::utNoTLSSupport);
    SetPipeLine(false);
  }
}

void TPxSMTP::SetUseTLS(TPxUseTLS value) {
  TPxSMTPBase::SetUseTLS(value);
  if (value == TPxUseTLS::utUseRequireTLS || value == TPxUseTLS::utUseExplicitTLS)
    SetUseEhlo(true);
}

void TPxSMTP::Connect() {
  FDidAuthenticate = false;
  TPxSMTPBase::Connect();
  try {
    GetResponse(220);
    SendGreeting();
  } catch (...) {
    DropConnection();
    throw;
  }
}

bool TPxSMTP::AuthenticateImpl() {
  if (FDidAuthenticate) return true;
  const bool loginDefault =
      FAuthType == TPxSMTPAuthenticationType::satDefault && !Username().empty();
  if (loginDefault) CheckCommandText(Username(), "the user name");
  // Credentials go over TLS whenever TLS is configured and offered.
  StartTLS();
  switch (FAuthType) {
    case TPxSMTPAuthenticationType::satNone:
      FDidAuthenticate = true;
      break;
    case TPxSMTPAuthenticationType::satDefault: {
      if (!loginDefault) break;
      if (FValidateAuthLoginCapability) {
        TStringList mechanisms;
        TPxSASLEntries::ParseCapaReplyToList(&Capabilities(), mechanisms, "AUTH");
        if (mechanisms.IndexOf("LOGIN") < 0) return false;
      }
      const IPxTextEncoding bytes = PraxoTextEncoding_UTF8();
      SendCmd("AUTH LOGIN", 334);
      if (SendCmd(TPxEncoderMIME::EncodeString(Username(), bytes), {235, 334}) == 334)
        SendCmd(TPxEncoderMIME::EncodeString(Password(), bytes), 235);
      FDidAuthenticate = true;
      break;
    }
    case TPxSMTPAuthenticationType::satSASL:
      FSASLMechanisms.LoginSASL("AUTH", Host(), "smtp", {"235"}, {"334"}, *this, &Capabilities(),
                                "AUTH", true);
      FDidAuthenticate = true;
      break;
  }
  return FDidAuthenticate;
}

void TPxSMTP::InternalSend(TPxMessage& message, std::string_view sender,
                           const TPxEMailAddressList& recipients) {
  // Refused before anything (STARTTLS, AUTH) is written.
  CheckEnvelope(sender, recipients);
  Authenticate();
  message.ExtraHeaders().SetValue("X-Mailer", MailAgent());
  TPxSMTPBase::InternalSend(message, sender, recipients);
}

std::string TPxSMTP::VerifyImpl(std::string_view userName) {
  CheckCommandText(userName, "the name");
  SendCmd("VRFY " + std::string(userName), {250, 251});
  const TStrings& text = LastCmdResult().Text();
  return text.Count() > 0 ? text[0] : std::string();
}

void TPxSMTP::ExpandImpl(std::string_view userName, TStrings& results) {
  CheckCommandText(userName, "the name");
  SendCmd("EXPN " + std::string(userName), {250, 251});
  results.Clear();
  results.AddStrings(LastCmdResult().Text());
}

void TPxSMTP::DisconnectNotifyPeer() {
  TPxSMTPBase::DisconnectNotifyPeer();
  SendCmd("QUIT", 221);
}

void TPxSMTP::DisconnectImpl(bool notifyPeer) {
  try {
    TPxSMTPBase::DisconnectImpl(notifyPeer);
  } catch (...) {
    FDidAuthenticate = false;
    throw;
  }
  FDidAuthenticate = false;
}

void TPxSMTP::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) FSASLMechanisms.RemoveByComp(component);
  TPxSMTPBase::Notification(component, operation);
}

void TPxSMTP::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TPxSMTP*>(&source);
  if (!other) {
    TPxSMTPBase::Assign(source);
    return;
  }
  if (other == this) return;
  FAuthType = other->FAuthType;
  SetHeloName(other->HeloName());
  FSASLMechanisms.Assign(other->FSASLMechanisms);
  SetUseEhlo(other->UseEhlo());
  SetUseTLS(other->UseTLS());
  SetHost(other->Host());
  SetMailAgent(other->MailAgent());
  SetPort(other->Port());
  SetUsername(other->Username());
  SetPassword(other->Password());
  SetPipeLine(other->PipeLine());
}

void TPxSMTP::QuickSend(const std::string& host, const std::string& subject,
                        const std::string& to, const std::string& from, const std::string& text) {
  QuickSend(host, subject, to, from, text, "", "", "");
}

void TPxSMTP::QuickSend(const std::string& host, const std::string& subject,
                        const std::string& to, const std::string& from, const std::string& text,
                        const std::string& contentType, const std::string& charset,
                        const std::string& contentTransferEncoding) {
  TPxSMTP smtp;
  TPxMessage message;
  message.SetSubject(subject);
  message.Recipients().SetEMailAddresses(to);
  message.From().SetText(from);
  message.Body().SetText(text);
  message.SetContentType(contentType);
  message.SetCharSet(charset);
  message.SetContentTransferEncoding(contentTransferEncoding);
  smtp.SetHost(host);
  smtp.Connect();
  try {
    smtp.Send(message);
  } catch (...) {
    try {
      smtp.Disconnect();
    } catch (...) {
      PxIgnoreException("TPxSMTP.QuickSend");
    }
    throw;
  }
  smtp.Disconnect();
}

}  // namespace Praxo
