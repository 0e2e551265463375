/*
 * Presets the remote command server for rsh, with both port range checks on, and hands its
 * requests to OnCommand.
 */
#include "Protocols/services/PxRSHServer.h"

#include "Protocols/services/PxRSH.h"

namespace Praxo {

TPxRSHServer::TPxRSHServer() {
  SetDefaultPort(PxRSH::RSHPort);
  FForcePortsInRange = true;
  FStdErrorPortsInRange = true;
}

TPxRSHServer::~TPxRSHServer() {
  StopOnDestroy();  // the connection threads use this object's DoCMD
}

// With no OnCommand set, nothing is answered from here.
void TPxRSHServer::DoCMD(TPxContext* context, TPxTCPClient* stdError, const std::string& param1,
                         const std::string& param2, const std::string& command) {
  if (OnCommand) OnCommand(context, stdError, param1, param2, command);
}

}  // namespace Praxo
