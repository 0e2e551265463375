/*
 * Hands each request that DoExecute has read to OnCommand, with both port range options off. With
 * no handler set, nothing is written and the connection closes without a status byte.
 */
#include "Protocols/services/PxRexecServer.h"

#include "Protocols/services/PxRexec.h"

namespace Praxo {

TPxRexecServer::TPxRexecServer() {
  SetDefaultPort(PxRexec::RexecPort);
  FForcePortsInRange = false;
  FStdErrorPortsInRange = false;
}

TPxRexecServer::~TPxRexecServer() {
  StopOnDestroy();  // the connection threads use this object's DoCMD
}

void TPxRexecServer::DoCMD(TPxContext* context, TPxTCPClient* stdError, const std::string& param1,
                           const std::string& param2, const std::string& command) {
  if (OnCommand) OnCommand(context, stdError, param1, param2, command);
}

}  // namespace Praxo
