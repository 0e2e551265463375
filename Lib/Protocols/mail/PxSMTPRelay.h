// Direct delivery: a message goes straight to each recipient domain's own mail exchangers. The
// recipients are grouped by domain, each domain's MX hosts are looked up and tried in order of
// preference until one takes the message, and each outcome becomes a status item and an event.
// A failed delivery never raises: the status list and the event tell the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Protocols/mail/PxReplySMTP.h"
#include "Protocols/mail/PxSMTPBase.h"
#include "Protocols/message/PxEMailAddress.h"
#include "rtl/PxCollections.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

class TPxSMTPRelay;

PX_DECLARE_EXCEPTION(EPxDirectSMTPCannotAssignHost, EPxException);
PX_DECLARE_EXCEPTION(EPxDirectSMTPCannotResolveMX, EPxException);

enum class TPxSSLSupport { NoSSL, SupportSSL, RequireSSL };

/// The relay's TLS policy toward the mail exchangers.
class TPxSSLSupportOptions {
 public:
  explicit TPxSSLSupportOptions(TPxSMTPRelay* owner) : FOwner(owner) {}

  TPxSSLSupport SSLSupport() const { return FSSLSupport; }
  /// A TLS value needs the relay's IO handler to be a TLS one and turns EHLO on; NoSSL also
  /// clears TryImplicitTLS.
  void SetSSLSupport(TPxSSLSupport value);
  bool TryImplicitTLS() const { return FTryImplicitTLS; }
  /// True needs a TLS IO handler and raises SSLSupport from NoSSL to SupportSSL.
  void SetTryImplicitTLS(bool value);
  void Assign(const TPxSSLSupportOptions& source);

 private:
  friend class TPxSMTPRelay;
  TPxSMTPRelay* FOwner;
  TPxSSLSupport FSSLSupport = TPxSSLSupport::NoSSL;
  bool FTryImplicitTLS = false;
};

/// One delivery outcome: the address that stands for its domain group, whether it was sent,
/// and for a failure its message and, for a refused reply, the reply's code and enhanced code.
class TPxSMTPRelayStatusItem : public TCollectionItem {
 public:
  explicit TPxSMTPRelayStatusItem(TCollection* collection = nullptr) : TCollectionItem(collection) {}

  const std::string& EmailAddress() const { return FEmailAddress; }
  void SetEmailAddress(std::string value) { FEmailAddress = std::move(value); }
  bool Sent() const { return FSent; }
  void SetSent(bool value) { FSent = value; }
  const std::string& ExceptionMessage() const { return FExceptionMessage; }
  void SetExceptionMessage(std::string value) { FExceptionMessage = std::move(value); }
  int ReplyCode() const { return FReplyCode; }
  void SetReplyCode(int value) { FReplyCode = value; }
  const TPxSMTPEnhancedCode& EnhancedCode() const { return FEnhancedCode; }
  /// Copied through its text form.
  void SetEnhancedCode(const TPxSMTPEnhancedCode& value) { FEnhancedCode.SetReplyAsStr(value.ReplyAsStr()); }

  void Assign(const TPersistent& source) override;

 private:
  std::string FEmailAddress;
  bool FSent = false;
  std::string FExceptionMessage;
  int FReplyCode = 0;
  TPxSMTPEnhancedCode FEnhancedCode;
};

class TPxSMTPRelayStatusList : public TTypedCollection<TPxSMTPRelayStatusItem, TOwnedCollection> {
 public:
  explicit TPxSMTPRelayStatusList(TPersistent* owner = nullptr)
      : TTypedCollection<TPxSMTPRelayStatusItem, TOwnedCollection>(owner) {}
};

enum class TPxSMTPRelayStatusAction { dmResolveMS, dmConnecting, dmConnected, dmSending,
                                      dmWorkBegin, dmWorkEndOK, dmWorkEndWithException };

using TPxSMTPRelayStatus = std::function<void(TPxBaseComponent* sender,
                                              const TPxEMailAddressItem& address,
                                              TPxSMTPRelayStatusAction action)>;

class TPxSMTPRelay : public TPxSMTPBase {
 public:
  TPxSMTPRelay();
  ~TPxSMTPRelay() override;

  /// The relay resolves the host of each delivery itself: setting it raises.
  void SetHost(std::string value) override;
  /// The DNS server asked for MX records.
  const std::string& DNSServer() const { return FDNSServer; }
  void SetDNSServer(std::string value) { FDNSServer = std::move(value); }
  /// The envelope sender; when blank, the message's From address.
  const std::string& RelaySender() const { return FRelaySender; }
  void SetRelaySender(std::string value) { FRelaySender = std::move(value); }
  TPxSSLSupportOptions& SSLOptions() { return FSSLOptions; }
  void SetSSLOptions(const TPxSSLSupportOptions& value) { FSSLOptions.Assign(value); }
  /// Every outcome of every Send; the relay never clears it.
  TPxSMTPRelayStatusList& StatusList() { return FStatusList; }
  /// The MX hosts of the domain in hand, by ascending preference.
  const TStringList& MXServerList() const { return FMXServerList; }

  /// Direct delivery to the message's To, Cc and Bcc addresses.
  void Send(TPxMessage& message);
  /// Direct delivery to the recipients (nullptr: the message's To, Cc and Bcc addresses).
  void Send(TPxMessage& message, const TPxEMailAddressList* recipients);
  /// With an explicit sender: over the present connection, without any MX lookup.
  using TPxSMTPBase::Send;

  /// Fills MXServerList for the address's domain; raises EPxDirectSMTPCannotResolveMX for an
  /// address without "@" or a domain without MX records, and the resolver's error when the
  /// query fails.
  void ResolveMXServers(std::string_view address);

  void Assign(const TPersistent& source) override;

  TPxSMTPRelayStatus OnDirectSMTPStatus;

 protected:
  friend class TPxSSLSupportOptions;
  void SetUseEhloImpl(bool value) override;
  void DisconnectNotifyPeer() override;
  /// Opens the connection to the host field's MX host for the group that address stands for.
  void ConnectMX(const TPxEMailAddressItem& address);
  void ProcessException(const std::exception& error, const TPxEMailAddressItem& address);
  void DoDirectStatus(const TPxEMailAddressItem& address, TPxSMTPRelayStatusAction action);

 private:
  void DeliverGroup(TPxMessage& message, const std::string& sender, TPxEMailAddressList& group);
  /// Closes the connection, with QUIT when it still answers.
  void CloseQuietly() noexcept;

  std::string FDNSServer;
  std::string FRelaySender;
  TPxSSLSupportOptions FSSLOptions{this};
  TPxSMTPRelayStatusList FStatusList{nullptr};
  TStringList FMXServerList;
};

}  // namespace Praxo
