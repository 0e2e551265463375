// The Time protocol client over UDP with the Unix base date (1970-01-01) and port 519.
#pragma once

#include "Protocols/netservices/PxTimeUDP.h"

namespace Praxo {

class TPxUnixTimeUDP : public TPxCustomTimeUDP {
 public:
  TPxUnixTimeUDP();
};

}  // namespace Praxo
