// SASL CRAM-MD5 (RFC 2195): the challenge keyed with HMAC-MD5.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASL_CRAMBase.h"

namespace Praxo {

class TPxSASLCRAMMD5 : public TPxSASLCRAMBase {
 public:
  TPxSASLCRAMMD5() = default;

  std::string BuildKeydAuth(std::string_view password, std::string_view challenge) override;
  /// MD5 is allowed (the crypto provider is not in FIPS mode).
  bool IsReadyToStart() override;

  static std::string ServiceName() { return "CRAM-MD5"; }
  std::string GetServiceName() const override { return ServiceName(); }
};

}  // namespace Praxo
