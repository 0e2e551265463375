// SASL LOGIN: the user name answers the first challenge, the password every later one.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/auth/PxSASLUserPass.h"

namespace Praxo {

class TPxSASLLogin : public TPxSASLUserPass {
 public:
  TPxSASLLogin();

  bool TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                            std::string& initialResponse) override;
  std::string StartAuthenticate(std::string_view challenge, std::string_view host,
                                std::string_view protocolName) override;
  std::string ContinueAuthenticate(std::string_view lastChallenge, std::string_view host,
                                   std::string_view protocolName) override;

  static std::string ServiceName() { return "LOGIN"; }
  std::string GetServiceName() const override { return ServiceName(); }
};

}  // namespace Praxo
