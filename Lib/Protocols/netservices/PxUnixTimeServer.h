// The Time protocol server over TCP with the Unix base date (1970-01-01) and port 519.
#pragma once

#include "Protocols/netservices/PxTimeServer.h"

namespace Praxo {

class TPxUnixTimeServer : public TPxCustomTimeServer {
 public:
  TPxUnixTimeServer();
  ~TPxUnixTimeServer() override;
};

}  // namespace Praxo
