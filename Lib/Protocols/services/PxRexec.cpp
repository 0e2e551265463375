/*
 * Sends the user name and password as the two identity fields, without binding reserved ports.
 */
#include "Protocols/services/PxRexec.h"

namespace Praxo {

TPxRexec::TPxRexec() {
  SetPort(PxRexec::RexecPort);
  FUseReservedPorts = false;
}

std::string TPxRexec::Execute(const std::string& command) {
  return InternalExec(FUsername, FPassword, command);
}

}  // namespace Praxo
