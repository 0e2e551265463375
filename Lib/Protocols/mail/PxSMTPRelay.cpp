/*
 * Sends one message to many domains by running lookup, connection and transaction for one domain
 * group after another. Send splits the recipients, DeliverGroup takes a group through
 * ResolveMXServers, ConnectMX and the base class's InternalSend, and ProcessException records a
 * failure. The groups share the MX list, the host, the port, the TLS mode and the single
 * connection, and each overwrites what the last one left, so deliveries cannot overlap on one
 * relay.
 */
#include "Protocols/mail/PxSMTPRelay.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "Protocols/dns/PxDNSResolver.h"
#include "Protocols/mail/PxResourceStringsMail.h"
#include "Protocols/message/PxMessage.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace R = PxResourceStringsMail;

namespace {

// Only the first "%s" is filled, and a text without one comes back unchanged.
std::string Fill(const TPxResourceString& text, std::string_view value) {
  std::string out = LoadResString(text);
  std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// A connection attempt that failed before any peer answered: refused or timed out.
bool RefusedOrTimedOut(const std::exception& error) {
  // Any other kind of error gives false, and ConnectMX then rethrows it instead of trying the
  // regular port.
  if (dynamic_cast<const EPxConnectTimeout*>(&error) != nullptr) return true;
  const auto* socket = dynamic_cast<const EPxSocketError*>(&error);
  return socket != nullptr && (socket->IsConnectionRefused() || socket->IsTimedOut());
}

}  // namespace

// ---- TLS options

void TPxSSLSupportOptions::SetSSLSupport(TPxSSLSupport value) {
  // The checks come before the value is stored, so a raise here leaves the old policy in force.
  // EHLO is needed because a server offers STARTTLS only in its EHLO reply.
  if (value != TPxSSLSupport::NoSSL) {
    FOwner->CheckIfCanUseTLS();
    if (!FOwner->UseEhlo()) FOwner->SetUseEhlo(true);
  } else {
    FTryImplicitTLS = false;
  }
  FSSLSupport = value;
}

void TPxSSLSupportOptions::SetTryImplicitTLS(bool value) {
  if (value) {
    FOwner->CheckIfCanUseTLS();
    // Lifting the policy from NoSSL means that a fall back to the regular port still asks for
    // STARTTLS. Setting false later leaves the policy where it is.
    if (FSSLSupport == TPxSSLSupport::NoSSL) SetSSLSupport(TPxSSLSupport::SupportSSL);
  }
  FTryImplicitTLS = value;
}

void TPxSSLSupportOptions::Assign(const TPxSSLSupportOptions& source) {
  // The policy goes first because NoSSL clears the implicit flag. The owner is not copied: the
  // checks run against this relay's own IO handler.
  SetSSLSupport(source.FSSLSupport);
  SetTryImplicitTLS(source.FTryImplicitTLS);
}

// ---- status items

void TPxSMTPRelayStatusItem::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxSMTPRelayStatusItem*>(&source)) {
    FEmailAddress = other->FEmailAddress;
    FSent = other->FSent;
    FExceptionMessage = other->FExceptionMessage;
    FReplyCode = other->FReplyCode;
    SetEnhancedCode(other->FEnhancedCode);
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- the relay

TPxSMTPRelay::TPxSMTPRelay() = default;
TPxSMTPRelay::~TPxSMTPRelay() = default;

// DeliverGroup sets the host by calling TPxTCPClientCustom::SetHost by its qualified name, which
// goes past this override.
void TPxSMTPRelay::SetHost(std::string) {
  throw EPxDirectSMTPCannotAssignHost(LoadResString(R::RSDirectSMTPCannotAssignHost));
}

void TPxSMTPRelay::SetUseEhloImpl(bool value) {
  TPxSMTPBase::SetUseEhloImpl(value);
  // Without EHLO there is no capability list to find STARTTLS in, so the policy cannot stay at a
  // TLS value.
  if (!value) FSSLOptions.FSSLSupport = TPxSSLSupport::NoSSL;
}

void TPxSMTPRelay::DisconnectNotifyPeer() {
  TPxSMTPBase::DisconnectNotifyPeer();
  SendCmd("QUIT", 221);
}

void TPxSMTPRelay::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxSMTPRelay*>(&source)) {
    SetMailAgent(other->MailAgent());
    SetPort(other->Port());
    FDNSServer = other->FDNSServer;
    return;
  }
  TPxSMTPBase::Assign(source);
}

void TPxSMTPRelay::DoDirectStatus(const TPxEMailAddressItem& address, TPxSMTPRelayStatusAction action) {
  if (OnDirectSMTPStatus) OnDirectSMTPStatus(this, address, action);
}

void TPxSMTPRelay::ProcessException(const std::exception& error,
                                    const TPxEMailAddressItem& address) {
  // The item is in the list before the event fires, so a handler can already read it there. For an
  // error that is not a refused reply, ReplyCode stays 0.
  TPxSMTPRelayStatusItem* item = FStatusList.Add();
  item->SetEmailAddress(address.Address());
  item->SetSent(false);
  item->SetExceptionMessage(error.what());
  if (const auto* reply = dynamic_cast<const EPxSMTPReplyError*>(&error)) {
    item->SetReplyCode(reply->ErrorCode());
    item->SetEnhancedCode(reply->EnhancedCode());
  }
  DoDirectStatus(address, TPxSMTPRelayStatusAction::dmWorkEndWithException);
}

void TPxSMTPRelay::CloseQuietly() noexcept {
  try {
    if (Connected()) Disconnect();
  } catch (...) {
    // An error during the sign-off must not get out: this also runs inside a catch block, where it
    // would replace the error being reported.
    DropConnection();
  }
}

void TPxSMTPRelay::ResolveMXServers(std::string_view address) {
  std::size_t at = address.find('@');
  if (at == std::string_view::npos)
    throw EPxDirectSMTPCannotResolveMX(Fill(R::RSDirectSMTPInvalidEMailAddress, address));
  std::string domain(address.substr(at + 1));
  TPxDNSResolver resolver;
  FMXServerList.Clear();
  resolver.SetAllowRecursiveQueries(true);
  TPxIOHandler* io = IOHandler();
  // 30000 applies when no IO handler is assigned yet or its read time-out is not positive.
  resolver.SetWaitingTime(io != nullptr && io->ReadTimeout() > 0 ? io->ReadTimeout() : 30000);
  resolver.SetQueryType(TQueryType{TQueryRecordTypes::qtMX});
  resolver.SetHost(FDNSServer);
  resolver.Resolve(domain);
  struct Exchange {
    std::uint16_t Preference;
    std::string Host;
  };
  std::vector<Exchange> found;
  TQueryResult& result = resolver.QueryResult();
  // An answer can carry other record types beside MX; the cast skips them.
  for (int i = 0; i < result.Count(); ++i) {
    if (const auto* mx = dynamic_cast<const TMXRecord*>(result.Items(i)))
      found.push_back({mx->Preference(), mx->ExchangeServer()});
  }
  // Equal preferences keep the order of the answer.
  std::stable_sort(found.begin(), found.end(),
                   [](const Exchange& a, const Exchange& b) { return a.Preference < b.Preference; });
  for (const Exchange& e : found) FMXServerList.Add(e.Host);
  if (FMXServerList.Count() == 0)
    throw EPxDirectSMTPCannotResolveMX(Fill(R::RSDirectSMTPNoMXRecords, domain));
}

void TPxSMTPRelay::ConnectMX(const TPxEMailAddressItem& address) {
  bool connected = false;
  if (FSSLOptions.TryImplicitTLS()) {
    // The mode is set through the setter here because it also moves the port to the implicit one.
    SetUseTLS(TPxUseTLS::utUseImplicitTLS);
    try {
      TPxSMTPBase::Connect();
      connected = true;
    } catch (const std::exception& error) {
      if (!RefusedOrTimedOut(error)) throw;
      // No TLS listener there: the next attempt is the regular port (not the implicit one the
      // setter chose), with the policy's mode.
      if (Port() == FImplicitTLSProtPort) SetPort(FRegularProtPort);
    }
  }
  if (!connected) {
    // The field is written directly, without the setter, so the port stays as it is. It is written
    // on each such attempt because an earlier host may have left the implicit mode behind.
    switch (FSSLOptions.SSLSupport()) {
      case TPxSSLSupport::SupportSSL: FUseTLS = TPxUseTLS::utUseExplicitTLS; break;
      case TPxSSLSupport::RequireSSL: FUseTLS = TPxUseTLS::utUseRequireTLS; break;
      default: FUseTLS = TPxUseTLS::utNoTLSSupport; break;
    }
    TPxSMTPBase::Connect();
  }
  try {
    GetResponse(220);
    SendGreeting();
    StartTLS();
  } catch (const std::exception& error) {
    // A host that connects but fails in the greeting or STARTTLS gets its own status item, so a
    // group can end with several: two such hosts and then one that takes the message give two
    // failures and one success.
    ProcessException(error, address);
    CloseQuietly();
    throw;
  }
}

void TPxSMTPRelay::DeliverGroup(TPxMessage& message, const std::string& sender,
                                TPxEMailAddressList& group) {
  // A copy of the first address stands for the whole group in the lookup, the events and the
  // status items; one lookup is enough as the group shares a domain.
  TPxEMailAddressItem first;
  first.Assign(*group.Items(0));
  DoDirectStatus(first, TPxSMTPRelayStatusAction::dmWorkBegin);
  try {
    DoDirectStatus(first, TPxSMTPRelayStatusAction::dmResolveMS);
    ResolveMXServers(first.Address());
    bool sent = false;
    std::exception_ptr lastRefusal;  // the transaction refusal of the last host tried
    for (int i = 0; i < FMXServerList.Count() && !sent; ++i) {
      // Cleared for each host, so only the last one counts: a refusal by the first host followed
      // by a failed connection to the second is reported as a connection error.
      lastRefusal = nullptr;
      TPxTCPClientCustom::SetHost(FMXServerList[i]);
      CloseQuietly();
      bool reached = false;
      try {
        DoDirectStatus(first, TPxSMTPRelayStatusAction::dmConnecting);
        ConnectMX(first);
        reached = true;
        DoDirectStatus(first, TPxSMTPRelayStatusAction::dmConnected);
        DoDirectStatus(first, TPxSMTPRelayStatusAction::dmSending);
        if (!PraxoTrim(MailAgent()).empty()) message.ExtraHeaders().SetValue("X-Mailer", MailAgent());
        InternalSend(message, sender, group);
        TPxSMTPRelayStatusItem* item = FStatusList.Add();
        item->SetEmailAddress(first.Address());
        item->SetSent(true);
        // Set before the event, so that a handler that raises cannot make the loop deliver the
        // message again to the next host.
        sent = true;
        DoDirectStatus(first, TPxSMTPRelayStatusAction::dmWorkEndOK);
      } catch (const std::exception&) {
        // The next host is tried; a host that took the connection and then refused the
        // transaction is remembered, so that a domain whose hosts all end so reports the reply.
        if (reached) lastRefusal = std::current_exception();
      }
    }
    if (!sent) {
      if (lastRefusal) std::rethrow_exception(lastRefusal);
      if (!Connected())
        throw EPxTCPConnectionError(Fill(R::RSDirectSMTPCannotConnect, first.Address()));
    }
  } catch (const std::exception& error) {
    ProcessException(error, first);
  }
  CloseQuietly();
}

void TPxSMTPRelay::Send(TPxMessage& message) {
  Send(message, nullptr);
}

void TPxSMTPRelay::Send(TPxMessage& message, const TPxEMailAddressList* recipients) {
  TPxEMailAddressList all;
  if (recipients == nullptr) {
    all.AddItems(&message.Recipients());
    all.AddItems(&message.CCList());
    all.AddItems(&message.BccList());
    recipients = &all;
  }
  std::string sender =
      !PraxoTrim(FRelaySender).empty() ? FRelaySender : message.From().Address();
  TStringList domains;
  recipients->GetDomains(&domains);
  for (int i = 0; i < domains.Count(); ++i) {
    TPxEMailAddressList group;
    recipients->AddressesByDomain(group, domains[i]);
    // DeliverGroup reads the group's first item without a check, so an empty group must not reach
    // it.
    if (group.Count() > 0) DeliverGroup(message, sender, group);
  }
}

}  // namespace Praxo
