#include "Protocols/netservices/PxUnixTimeServer.h"

namespace Praxo {

TPxUnixTimeServer::TPxUnixTimeServer() {
  SetDefaultPort(PxTime::UnixTimePort);
  SetBaseDate(PxTime::UnixTimeBaseDate);
}

TPxUnixTimeServer::~TPxUnixTimeServer() {
  StopOnDestroy();  // stopped as the class it was started as
}

}  // namespace Praxo
