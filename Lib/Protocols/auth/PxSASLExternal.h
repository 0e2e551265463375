// SASL EXTERNAL (RFC 4422 appendix A): the credentials come from outside the exchange (a TLS
// client certificate, the connection itself); the answer names the identity to act as.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASL.h"

namespace Praxo {

class TPxSASLExternal : public TPxSASL {
 public:
  TPxSASLExternal() = default;

  const std::string& AuthorizationIdentity() const noexcept { return FAuthorizationIdentity; }
  void SetAuthorizationIdentity(std::string_view value) { FAuthorizationIdentity = value; }

  bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                            std::string& initialResponse) override;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// AuthorizationIdentity is set.
  bool IsReadyToStart() override;

  static std::string ServiceName() { return "EXTERNAL"; }
  std::string GetServiceName() const override { return ServiceName(); }

 private:
  std::string FAuthorizationIdentity;
};

}  // namespace Praxo
