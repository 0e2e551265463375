/*
 * Waits for data from a connected client and drops it unread, one round per DoExecute call.
 */
#include "Protocols/services/PxDiscardServer.h"

#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

TPxDISCARDServer::TPxDISCARDServer() {
  SetDefaultPort(PxDiscard::DiscardPort);
}

TPxDISCARDServer::~TPxDISCARDServer() {
  StopOnDestroy();  // the connection threads use this object's DoExecute
}

bool TPxDISCARDServer::DoExecute(TPxContext* context) {
  TPxIOHandler& io = *context->Connection()->IOHandler();
  // The wait has no time limit; without it, repeated calls would spin over an empty buffer.
  io.CheckForDataOnSource(PxTimeoutInfinite);
  io.InputBuffer().Clear();
  return true;
}

}  // namespace Praxo
