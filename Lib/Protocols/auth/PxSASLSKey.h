// SASL SKEY: the user name first, then the six-word S/KEY password (MD4, RFC 2289) for the
// server's challenge of an iteration count and a seed.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"

namespace Praxo {

class TPxSASLSKey : public TPxSASLUserPass {
 public:
  TPxSASLSKey();

  bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                            std::string& initialResponse) override;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// The six words for "<count> <seed>" (a count that is not a number counts as 0).
  std::string ContinueAuthenticate(std::string_view lastChallenge, std::string_view host,
                                   std::string_view protocolName) override;
  /// MD4 is allowed (the crypto provider is not in FIPS mode).
  bool IsReadyToStart() override;

  static std::string ServiceName() { return "SKEY"; }
  std::string GetServiceName() const override { return ServiceName(); }
};

}  // namespace Praxo
