// The echo protocol (RFC 862) client over UDP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Protocols/services/PxEcho.h"
#include "core/PxUDPClient.h"

namespace Praxo {

class TPxEchoUDP : public TPxUDPClient {
 public:
  TPxEchoUDP();

  /// Sends the text (8-bit) to the server, to which the client's socket is connected, and gives
  /// the text of the datagram that comes back within ReceiveTimeout (empty when none came);
  /// EchoTime is the milliseconds the exchange took.
  std::string Echo(std::string_view text);
  std::uint32_t EchoTime() const { return FEchoTime; }

 private:
  std::uint32_t FEchoTime = 0;
};

}  // namespace Praxo
