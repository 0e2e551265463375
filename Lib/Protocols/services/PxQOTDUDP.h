// The quote of the day protocol (RFC 865) client over UDP.
#pragma once

#include <string>

#include "Protocols/services/PxQOTD.h"
#include "core/PxUDPClient.h"

namespace Praxo {

class TPxQOTDUDP : public TPxUDPClient {
 public:
  TPxQOTDUDP();

  /// Sends one blank to the server, to which the client's socket is connected, and gives the
  /// text of the datagram that comes back within ReceiveTimeout (empty when none came).
  std::string GetQuote();
  std::string Quote() { return GetQuote(); }
};

}  // namespace Praxo
