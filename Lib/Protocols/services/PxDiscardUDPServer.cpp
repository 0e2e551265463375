#include "Protocols/services/PxDiscardUDPServer.h"

namespace Praxo {

TPxDiscardUDPServer::TPxDiscardUDPServer() {
  SetDefaultPort(PxDiscard::DiscardPort);
}

TPxDiscardUDPServer::~TPxDiscardUDPServer() {
  StopOnDestroy();  // the listener threads may still run the inherited handling
}

}  // namespace Praxo
