/*
 * Presets the remote command client for rsh and passes both user names along.
 */
#include "Protocols/services/PxRSH.h"

namespace Praxo {

TPxRSH::TPxRSH() {
  SetPort(PxRSH::RSHPort);
  FUseReservedPorts = true;
}

std::string TPxRSH::Execute(const std::string& command) {
  return InternalExec(FClientUserName, FHostUserName, command);
}

}  // namespace Praxo
