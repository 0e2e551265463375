// The Time protocol (RFC 868) client over UDP.
#pragma once

#include <cstdint>

#include "Protocols/netservices/PxTime.h"
#include "core/PxUDPClient.h"

namespace Praxo {

class TPxCustomTimeUDP : public TPxTimeClient<TPxUDPClient> {
 public:
  TPxCustomTimeUDP() = default;

  /// Sends an empty datagram to Host:Port and reads the count from the answer; 0 when no answer
  /// of four bytes or more came within ReceiveTimeout.
  std::uint32_t GetDateTimeCard() override;
};

class TPxTimeUDP : public TPxCustomTimeUDP {
 public:
  TPxTimeUDP() = default;
};

}  // namespace Praxo
