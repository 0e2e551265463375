#include "Protocols/mail/PxSMTPBase.h"

#include <climits>

#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/message/PxEMailAddress.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/tls/PxSSL.h"
#include "core/PxExceptionCore.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "system/PxStack.h"

namespace Praxo {

namespace {

/// The write buffer's threshold while the message goes out: writes of this size reach the
/// socket, so a message is one write or a few large ones.
constexpr int DataWriteThreshold = 65536;

std::string JoinedText(const TPxReply& reply) {
  std::string text;
  for (int i = 0; i < reply.Text().Count(); ++i) {
    if (i > 0) text += "\r\n";
    text += reply.Text()[i];
  }
  return text;
}

bool Contains(const std::vector<int>& codes, int code) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

}  // namespace

TPxSMTPBase::TPxSMTPBase() {
  FRegularProtPort = 25;
  FImplicitTLSProtPort = 465;
  FExplicitTLSProtPort = 587;
  SetPort(25);
}

TPxSMTPBase::~TPxSMTPBase() = default;

TPxReplyClass TPxSMTPBase::GetReplyClass() const {
  return PxReplyClass<TPxReplySMTP>();
}

void TPxSMTPBase::SetUseEhloImpl(bool value) {
  FUseEhlo = value;
  if (!value) FPipeLine = false;
}

void TPxSMTPBase::SetPipeLine(bool value) {
  FPipeLine = value;
  if (value) FUseEhlo = true;
}

bool TPxSMTPBase::HasCapability(std::string_view line) const {
  for (int i = 0; i < FCapabilities.Count(); ++i)
    if (SameText(FCapabilities[i], line)) return true;
  return false;
}

bool TPxSMTPBase::GetSupportsTLS() {
  return HasCapability("STARTTLS");
}

void TPxSMTPBase::CheckCommandText(std::string_view value, std::string_view what) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw EPxSMTPArgumentError(PraxoFormat(
        LoadResString(PxResourceStringsMail::RSSMTPLineBreakInCommand), {std::string(what)}));
}

void TPxSMTPBase::CheckEnvelope(std::string_view sender,
                                const TPxEMailAddressList& recipients) const {
  auto checkAddress = [](std::string_view address, std::string_view what) {
    CheckCommandText(address, what);
    if (address.find_first_of("<>") != std::string_view::npos)
      throw EPxSMTPArgumentError(
          PraxoFormat(LoadResString(PxResourceStringsMail::RSSMTPAngleBracketInAddress),
                      {std::string(what)}));
  };
  checkAddress(sender, "the sender");
  for (int i = 0; i < recipients.Count(); ++i)
    checkAddress(recipients.Items(i)->Address(), "a recipient");
  CheckCommandText(FVerpDelims, "VerpDelims");
}

void TPxSMTPBase::DropConnection() noexcept {
  try {
    Disconnect(false);
  } catch (...) {
    // Closing without sign-off does not fail in a way the caller could act on; the error that
    // made the connection go is the one raised.
    PxIgnoreException("TPxSMTPBase.DropConnection");
  }
}

int TPxSMTPBase::SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                             IPxTextEncoding encoding) {
  try {
    return TPxMessageClient::SendCmdImpl(out, allowed, std::move(encoding));
  } catch (const EPxReplyError&) {
    throw;
  } catch (...) {
    DropConnection();
    throw;
  }
}

int TPxSMTPBase::GetInternalResponseImpl(IPxTextEncoding encoding) {
  try {
    CheckConnected();
    TPxIOHandler& io = *IOHandler();
    TPxReply& reply = LastCmdResult();
    TStrings lines;
    std::string line = io.ReadLnWait(INT_MAX, encoding);
    lines.Add(line);
    while (!reply.IsEndMarker(line)) {
      if (lines.Count() >= SMTPMaxReplyLines)
        throw EPxMaxCaptureLineExceeded(
            LoadResString(PxResourceStringsMail::RSSMTPReplyTooLong));
      line = io.ReadLn(LF, PxTimeoutDefault, -1, encoding);
      if (io.ReadLnTimedOut())
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      lines.Add(line);
    }
    reply.SetFormattedReply(lines);
    return reply.NumericCode();
  } catch (...) {
    // A reply cut short, too long or never sent: what follows cannot be matched to a command.
    DropConnection();
    throw;
  }
}

void TPxSMTPBase::SendGreeting() {
  FCapabilities.Clear();
  std::string name = FHeloName;
  if (name.empty()) name = GStack.HostName();
  if (name.empty()) name = PxGlobalProtocols::PraxoComputerName();
  CheckCommandText(name, "HeloName");
  if (FUseEhlo) {
    if (SendCmd("EHLO " + name) == 250) {
      FCapabilities.Assign(LastCmdResult().Text());
      if (FCapabilities.Count() > 0) FCapabilities.Delete(0);
      return;
    }
    bool vContinue = true;
    if (OnFailedEHLO) OnFailedEHLO(this, LastCmdResult().Code(), JoinedText(LastCmdResult()),
                                   vContinue);
    if (!vContinue) {
      std::unique_ptr<TPxReply> refusal = GetReplyClass()(nullptr, nullptr);
      refusal->Assign(LastCmdResult());
      try {
        Disconnect(true);
      } catch (...) {
        PxIgnoreException("TPxSMTPBase.SendGreeting");
      }
      refusal->RaiseReplyError();
    }
  }
  SendCmd("HELO " + name, 250);
}

void TPxSMTPBase::StartTLS() {
  auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler());
  if (!tls || FUseTLS == TPxUseTLS::utNoTLSSupport || !tls->PassThrough()) return;
  bool inHandshake = false;
  try {
    if (!SupportsTLS()) {
      ProcessTLSNotAvail();
    } else if (SendCmd("STARTTLS") == 220) {
      inHandshake = true;
      TLSHandshake();
      inHandshake = false;
      SendGreeting();
    } else {
      ProcessTLSNegCmdFailed();
    }
  } catch (...) {
    if (Connected()) {
      // After a failed handshake the connection's state is unknown: no QUIT over it.
      if (inHandshake) {
        DropConnection();
      } else {
        try {
          Disconnect(true);
        } catch (...) {
          PxIgnoreException("TPxSMTPBase.StartTLS");
        }
      }
    }
    throw;
  }
}

// ---- sending -----------------------------------------------------------------------------------

namespace {

/// The message's To, Cc and Bcc addresses in that order.
void CollectRecipients(TPxMessage& message, TPxEMailAddressList& recipients) {
  recipients.AddItems(&message.Recipients());
  recipients.AddItems(&message.CCList());
  recipients.AddItems(&message.BccList());
}

}  // namespace

void TPxSMTPBase::Send(TPxMessage& message) {
  TPxEMailAddressList recipients;
  CollectRecipients(message, recipients);
  Send(message, recipients);
}

void TPxSMTPBase::Send(TPxMessage& message, const TPxEMailAddressList& recipients) {
  std::string sender = Trim(message.Sender().Address());
  if (sender.empty()) sender = Trim(message.From().Address());
  InternalSend(message, sender, recipients);
}

void TPxSMTPBase::Send(TPxMessage& message, std::string_view sender) {
  TPxEMailAddressList recipients;
  CollectRecipients(message, recipients);
  Send(message, recipients, sender);
}

void TPxSMTPBase::Send(TPxMessage& message, const TPxEMailAddressList& recipients,
                       std::string_view sender) {
  InternalSend(message, sender, recipients);
}

void TPxSMTPBase::InternalSend(TPxMessage& message, std::string_view sender,
                               const TPxEMailAddressList& recipients) {
  CheckEnvelope(sender, recipients);
  if (FPipeLine && HasCapability("PIPELINING"))
    SendPipelining(message, sender, recipients);
  else
    SendNoPipelining(message, sender, recipients);
}

std::string TPxSMTPBase::MailFromLine(std::string_view sender) const {
  std::string line = "MAIL FROM:<" + std::string(sender) + ">";
  if (FUseVerp) {
    line += HasCapability("VERP") ? " VERP" : " XVERP";
    if (!FVerpDelims.empty()) line += "=" + FVerpDelims;
  }
  return line;
}

bool TPxSMTPBase::FailedRecipientCanContinue(const std::string& address) {
  bool vContinue = static_cast<bool>(OnFailedRecipient);
  if (OnFailedRecipient)
    OnFailedRecipient(this, address, LastCmdResult().Code(), JoinedText(LastCmdResult()),
                      vContinue);
  return vContinue;
}

void TPxSMTPBase::WriteMessageData(TPxMessage& message) {
  TPxIOHandler& io = *IOHandler();
  const bool buffered = !io.WriteBufferingActive();
  if (buffered) io.WriteBufferOpen(DataWriteThreshold);
  try {
    SendMsg(message, false);
    io.WriteLn(".");
    if (buffered) io.WriteBufferClose();
  } catch (...) {
    if (buffered && io.WriteBufferingActive()) io.WriteBufferCancel();
    throw;
  }
}

void TPxSMTPBase::SendNoPipelining(TPxMessage& message, std::string_view sender,
                                   const TPxEMailAddressList& recipients) {
  SendCmd(MailFromLine(sender), MAILFROM_ACCEPT);
  try {
    bool stopped = false;
    int failed = 0;
    for (int i = 0; i < recipients.Count(); ++i) {
      const std::string& address = recipients.Items(i)->Address();
      if (!Contains(RCPTTO_ACCEPT, SendCmd("RCPT TO:<" + address + ">"))) {
        ++failed;
        if (!FailedRecipientCanContinue(address)) {
          stopped = true;
          break;
        }
      }
    }
    if (stopped || (recipients.Count() > 0 && failed == recipients.Count()))
      RaiseExceptionForLastCmdResult();
    SendCmd("DATA", DATA_ACCEPT);
    WriteMessageData(message);
    GetResponse(DATA_PERIOD_ACCEPT);
  } catch (const EPxSMTPReplyError&) {
    SendCmd("RSET");
    throw;
  } catch (...) {
    DropConnection();
    throw;
  }
}

void TPxSMTPBase::SendPipelining(TPxMessage& message, std::string_view sender,
                                 const TPxEMailAddressList& recipients) {
  TPxIOHandler& io = *IOHandler();
  {
    const bool opened = !io.WriteBufferingActive();
    if (opened) io.WriteBufferOpen();
    try {
      io.WriteLn(MailFromLine(sender));
      for (int i = 0; i < recipients.Count(); ++i)
        io.WriteLn("RCPT TO:<" + recipients.Items(i)->Address() + ">");
      io.WriteLn("DATA");
      if (opened) io.WriteBufferClose();
    } catch (...) {
      if (opened && io.WriteBufferingActive()) io.WriteBufferCancel();
      DropConnection();
      throw;
    }
  }
  // The first failure of the transaction, in the order MAIL, recipients, DATA, ".".
  std::unique_ptr<TPxReply> saved;
  auto save = [&] {
    if (saved) return;
    saved = GetReplyClass()(nullptr, nullptr);
    saved->Assign(LastCmdResult());
  };
  if (!Contains(MAILFROM_ACCEPT, GetResponse())) save();
  if (recipients.Count() > 0) {
    int failed = 0;
    for (int i = 0; i < recipients.Count(); ++i) {
      if (!Contains(RCPTTO_ACCEPT, GetResponse())) {
        ++failed;
        if (!FailedRecipientCanContinue(recipients.Items(i)->Address())) save();
      }
    }
    if (failed == recipients.Count()) save();
  }
  if (Contains(DATA_ACCEPT, GetResponse())) {
    if (saved) {
      // The server waits for the message, but the transaction already failed: sending it would
      // deliver what the caller is told failed (and a retry would deliver it twice), and
      // anything else sent now would be taken as message text. The connection goes instead.
      DropConnection();
      saved->RaiseReplyError();
    }
    try {
      WriteMessageData(message);
    } catch (...) {
      DropConnection();
      throw;
    }
    if (!Contains(DATA_PERIOD_ACCEPT, GetResponse())) save();
  } else {
    save();
  }
  if (saved) {
    SendCmd("RSET");
    saved->RaiseReplyError();
  }
}

}  // namespace Praxo
