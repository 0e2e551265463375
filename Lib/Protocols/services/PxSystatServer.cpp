/*
 * Each connection is one exchange: the handler fills a list, the list is written and the
 * connection is closed.
 */
#include "Protocols/services/PxSystatServer.h"

#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo {

TPxSystatServer::TPxSystatServer() {
  SetDefaultPort(PxSystat::SystatPort);
}

TPxSystatServer::~TPxSystatServer() {
  StopOnDestroy();  // the connection threads use this object's DoExecute
}

bool TPxSystatServer::DoExecute(TPxContext* context) {
  TPxTCPConnection& connection = *context->Connection();
  // Runs on every way out, so the client is also disconnected when OnSystat or Write throws.
  TPxScopeGuard close([&connection] { connection.Disconnect(false); });
  if (OnSystat) {
    TStringList results;
    OnSystat(context, results);
    connection.IOHandler()->Write(results);
  }
  return true;
}

}  // namespace Praxo
