// SASL PLAIN (RFC 4616): authorization identity, NUL, user name, NUL, password, in one answer.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"

namespace Praxo {

class TPxSASLPlain : public TPxSASLUserPass {
 public:
  TPxSASLPlain() = default;

  /// The identity to act as (the authorization identity); empty acts as the user itself.
  const std::string& LoginAs() const noexcept { return FLoginAs; }
  void SetLoginAs(std::string_view value) { FLoginAs = value; }

  bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                            std::string& initialResponse) override;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// The provider is ready, or LoginAs is set.
  bool IsReadyToStart() override;

  static std::string ServiceName() { return "PLAIN"; }
  std::string GetServiceName() const override { return ServiceName(); }

 private:
  std::string FLoginAs;
};

}  // namespace Praxo
