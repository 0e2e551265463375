#include "Protocols/netservices/PxUnixTimeServer.h"

namespace Praxo {

TPxUnixTimeServer::TPxUnixTimeServer() {
  SetDefaultPort(PxTime::UnixTimePort);
  SetBaseDate(PxTime::UnixTimeBaseDate);
}

}  // namespace Praxo
