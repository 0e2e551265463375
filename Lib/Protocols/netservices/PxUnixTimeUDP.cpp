/*
 * Moves the inherited UDP client from port 37 and base year 1900.
 */
#include "Protocols/netservices/PxUnixTimeUDP.h"

namespace Praxo {

TPxUnixTimeUDP::TPxUnixTimeUDP() {
  SetPort(PxTime::UnixTimePort);
  SetBaseDate(PxTime::UnixTimeBaseDate);
}

}  // namespace Praxo
