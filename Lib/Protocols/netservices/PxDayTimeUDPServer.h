// The DayTime protocol (RFC 867) server over UDP: each datagram is answered with the local time
// and the TimeZone text.
#pragma once

#include <string>

#include "Protocols/netservices/PxDayTime.h"
#include "core/PxUDPServer.h"

namespace Praxo {

class TPxDayTimeUDPServer : public TPxUDPServer {
 public:
  TPxDayTimeUDPServer();
  ~TPxDayTimeUDPServer() override;

  const std::string& TimeZone() const { return FTimeZone; }
  void SetTimeZone(std::string value) { FTimeZone = std::move(value); }

 protected:
  /// Datagrams from port 0 or another small service's port get no answer.
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;

  std::string FTimeZone = "EST";
};

}  // namespace Praxo
