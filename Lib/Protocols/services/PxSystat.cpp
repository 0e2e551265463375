#include "Protocols/services/PxSystat.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo {

TPxSystat::TPxSystat() {
  SetPort(PxSystat::SystatPort);
}

void TPxSystat::GetStat(TStrings& dest) {
  Connect();
  TPxScopeGuard disconnect([this] {
    try {
      Disconnect(false);
    } catch (...) {
      // Closing after a failed read: the read's own error is the one the caller gets.
    }
  });
  dest.SetText(PxQueryConnection::ReadUntilClosed(*IOHandler()));
}

}  // namespace Praxo
