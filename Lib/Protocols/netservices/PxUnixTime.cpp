/*
 * Replaces the port 37 and 1900 base date set during base construction.
 */
#include "Protocols/netservices/PxUnixTime.h"

namespace Praxo {

TPxUnixTime::TPxUnixTime() {
  SetPort(PxTime::UnixTimePort);
  SetBaseDate(PxTime::UnixTimeBaseDate);
}

}  // namespace Praxo
