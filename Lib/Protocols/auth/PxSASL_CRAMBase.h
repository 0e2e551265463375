// The base of the challenge-response SASL mechanisms of RFC 2195: the answer is the user name,
// a blank and the keyed digest of the challenge with the password as key, in lower-case hex.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"

namespace Praxo {

class TPxHMAC;

class TPxSASLCRAMBase : public TPxSASLUserPass {
 public:
  TPxSASLCRAMBase() = default;

  /// Empty for an empty challenge.
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  /// The keyed digest of the challenge in lower-case hexadecimal (the base: empty).
  virtual std::string BuildKeydAuth(std::string_view password, std::string_view challenge);

 protected:
  /// The HMAC of the challenge with the password as key, in lower-case hexadecimal.
  static std::string KeyedHex(TPxHMAC& hmac, std::string_view password, std::string_view challenge);
};

}  // namespace Praxo
