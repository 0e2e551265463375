// SASL OTP (RFC 2444): the user name first, then the six-word one-time password (RFC 2289) that
// answers the server's "otp-" challenge, computed from the provider's pass phrase.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"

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

  static std::string ServiceName() { return "OTP"; }
  std::string GetServiceName() const override { return ServiceName(); }
};

}  // namespace Praxo
