// The rexec client (port 512): the command runs under the user name and password given.
#pragma once

#include <cstdint>
#include <string>

#include "Protocols/services/PxRemoteCMDClient.h"

namespace Praxo {

namespace PxRexec {
inline constexpr std::uint16_t RexecPort = 512;
}  // namespace PxRexec

class TPxRexec : public TPxRemoteCMDClient {
 public:
  TPxRexec();

  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }

  std::string Execute(const std::string& command) override;

 private:
  std::string FUsername;
  std::string FPassword;
};

}  // namespace Praxo
