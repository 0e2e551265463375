// The echo protocol (RFC 862) client over TCP: a text sent and read back, with the time it took.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/PxTCPClient.h"

namespace Praxo {

namespace PxEcho {
inline constexpr std::uint16_t EchoPort = 7;
}  // namespace PxEcho

class TPxEcho : public TPxTCPClient {
 public:
  TPxEcho();

  /// Writes the text (UTF-8) on the open connection, reads back exactly as many bytes and gives
  /// them as text; EchoTime is the milliseconds the exchange took.
  std::string Echo(std::string_view text);
  std::uint32_t EchoTime() const { return FEchoTime; }

 private:
  std::uint32_t FEchoTime = 0;
};

}  // namespace Praxo
