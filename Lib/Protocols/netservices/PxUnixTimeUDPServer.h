// The Time protocol server over UDP with the Unix base date (1970-01-01) and port 519.
#pragma once

#include "Protocols/netservices/PxTimeUDPServer.h"

namespace Praxo {

class TPxUnixTimeUDPServer : public TPxCustomTimeUDPServer {
 public:
  TPxUnixTimeUDPServer();
  ~TPxUnixTimeUDPServer() override;
};

}  // namespace Praxo
