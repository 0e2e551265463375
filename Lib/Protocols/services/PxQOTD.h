// The quote of the day protocol (RFC 865) client over TCP.
#pragma once

#include <cstdint>
#include <string>

#include "core/PxTCPClient.h"

namespace Praxo {

namespace PxQOTD {
inline constexpr std::uint16_t QOTDPort = 17;
}  // namespace PxQOTD

class TPxQOTD : public TPxTCPClientCustom {
 public:
  TPxQOTD();

  /// Connects and gives everything the server sends until it closes; a server that sends more
  /// than PxQueryConnection's bound (16 MiB) makes it raise EPxException.
  std::string GetQuote();
  std::string Quote() { return GetQuote(); }
};

}  // namespace Praxo
