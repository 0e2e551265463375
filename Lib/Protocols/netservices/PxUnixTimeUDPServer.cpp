#include "Protocols/netservices/PxUnixTimeUDPServer.h"

namespace Praxo {

TPxUnixTimeUDPServer::TPxUnixTimeUDPServer() {
  SetDefaultPort(PxTime::UnixTimePort);
  SetBaseDate(PxTime::UnixTimeBaseDate);
}

}  // namespace Praxo
