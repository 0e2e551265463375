// The DayTime protocol (RFC 867) server over TCP: each connection gets one line with the local
// time and the TimeZone text, and is closed.
#pragma once

#include <string>

#include "Protocols/netservices/PxDayTime.h"
#include "core/PxCustomTCPServer.h"

namespace Praxo {

class TPxDayTimeServer : public TPxCustomTCPServer {
 public:
  TPxDayTimeServer();
  ~TPxDayTimeServer() override;

  const std::string& TimeZone() const { return FTimeZone; }
  void SetTimeZone(std::string value) { FTimeZone = std::move(value); }

 protected:
  bool DoExecute(TPxContext* context) override;

  std::string FTimeZone = "EST";
};

}  // namespace Praxo
