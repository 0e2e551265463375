// SASL SKEY: the user name first, then the six-word S/KEY password (MD4, RFC 2289) for the
// server's challenge of an iteration count and a seed.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"
#include "Protocols/hashes/PxOTPCalculator.h"

namespace Praxo {

class TPxSASLSKey : public TPxSASLUserPass {
 public:
  TPxSASLSKey();

  bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                            std::string& initialResponse) override;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// The six words for "<count> <seed>" (a count that is not a number counts as 0, which is
  /// refused with EPxOTPError as a count above MaxCount and a bad seed are).
  std::string ContinueAuthenticate(std::string_view lastChallenge, std::string_view host,
                                   std::string_view protocolName) override;
  /// MD4 is allowed (the crypto provider is not in FIPS mode).
  bool IsReadyToStart() override;

  /// The highest count of a challenge answered (9999 by default); a higher one raises
  /// EPxOTPError, as do the count 0 and a seed RFC 2289 does not allow.
  int MaxCount() const noexcept { return FMaxCount; }
  void SetMaxCount(int value) noexcept { FMaxCount = value; }

  static std::string ServiceName() { return "SKEY"; }
  std::string GetServiceName() const override { return ServiceName(); }

 private:
  int FMaxCount = TPxOTPCalculator::DefaultMaxCount;
};

}  // namespace Praxo
