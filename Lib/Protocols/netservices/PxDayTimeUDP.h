// The DayTime protocol (RFC 867) client over UDP.
#pragma once

#include <string>

#include "Protocols/netservices/PxDayTime.h"
#include "core/PxUDPClient.h"

namespace Praxo {

class TPxDayTimeUDP : public TPxUDPClient {
 public:
  TPxDayTimeUDP();

  /// Sends a datagram of one space and gives the text of the answer; empty when none came within
  /// ReceiveTimeout.
  std::string GetDayTimeStr();
  std::string DayTimeStr() { return GetDayTimeStr(); }
};

}  // namespace Praxo
