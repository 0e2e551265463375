// SASL OTP (RFC 2444): the user name first, then the six-word one-time password (RFC 2289) that
// answers the server's "otp-" challenge, computed from the provider's pass phrase.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"
#include "Protocols/hashes/PxOTPCalculator.h"

namespace Praxo {

class TPxSASLOTP : public TPxSASLUserPass {
 public:
  TPxSASLOTP();

  bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                            std::string& initialResponse) override;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// "word:" and the six words; empty for a challenge without "otp-".
  std::string ContinueAuthenticate(std::string_view lastChallenge, std::string_view host,
                                   std::string_view protocolName) override;

  /// The highest count of a challenge answered (9999 by default); a higher one raises
  /// EPxOTPError, as do the count 0 and a seed RFC 2289 does not allow.
  int MaxCount() const noexcept { return FMaxCount; }
  void SetMaxCount(int value) noexcept { FMaxCount = value; }

  static std::string ServiceName() { return "OTP"; }
  std::string GetServiceName() const override { return ServiceName(); }

 private:
  int FMaxCount = TPxOTPCalculator::DefaultMaxCount;
};

}  // namespace Praxo
