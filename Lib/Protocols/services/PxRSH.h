// The rsh client (port 514): the command runs as the host user, vouched for by the client user
// and the reserved port (512..1023) the client connects from.
#pragma once

#include <cstdint>
#include <string>

#include "Protocols/services/PxRemoteCMDClient.h"

namespace Praxo {

namespace PxRSH {
inline constexpr std::uint16_t RSHPort = 514;
}  // namespace PxRSH

class TPxRSH : public TPxRemoteCMDClient {
 public:
  TPxRSH();

  const std::string& ClientUserName() const { return FClientUserName; }
  void SetClientUserName(std::string value) { FClientUserName = std::move(value); }
  const std::string& HostUserName() const { return FHostUserName; }
  void SetHostUserName(std::string value) { FHostUserName = std::move(value); }
  /// Whether the main connection and the back-channel take ports in 512..1023 (true by default;
  /// binding them needs root or CAP_NET_BIND_SERVICE).
  bool UseReservedPorts() const { return FUseReservedPorts; }
  void SetUseReservedPorts(bool value) { FUseReservedPorts = value; }

  std::string Execute(const std::string& command) override;

 private:
  std::string FClientUserName;
  std::string FHostUserName;
};

}  // namespace Praxo
