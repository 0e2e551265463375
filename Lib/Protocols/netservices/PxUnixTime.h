// The Time protocol client over TCP with the Unix base date (1970-01-01) and port 519.
#pragma once

#include "Protocols/netservices/PxTime.h"

namespace Praxo {

class TPxUnixTime : public TPxCustomTime {
 public:
  TPxUnixTime();
};

}  // namespace Praxo
