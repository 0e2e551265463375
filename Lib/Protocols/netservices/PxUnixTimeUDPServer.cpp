#include "Protocols/netservices/PxUnixTimeUDPServer.h"

namespace Praxo {

TPxUnixTimeUDPServer::TPxUnixTimeUDPServer() {
  SetDefaultPort(PxTime::UnixTimePort);
  SetBaseDate(PxTime::UnixTimeBaseDate);
}

TPxUnixTimeUDPServer::~TPxUnixTimeUDPServer() {
  StopOnDestroy();  // stopped as the class it was started as
}

}  // namespace Praxo
