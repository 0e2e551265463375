// SASL CRAM-SHA1: the challenge-response of RFC 2195 keyed with HMAC-SHA1.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASL_CRAMBase.h"

namespace Praxo {

class TPxSASLCRAMSHA1 : public TPxSASLCRAMBase {
 public:
  TPxSASLCRAMSHA1() = default;

  std::string BuildKeydAuth(std::string_view password, std::string_view challenge) override;

  static std::string ServiceName() { return "CRAM-SHA1"; }
  std::string GetServiceName() const override { return ServiceName(); }
};

}  // namespace Praxo
