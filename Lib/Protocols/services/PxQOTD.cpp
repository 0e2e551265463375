#include "Protocols/services/PxQOTD.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo {

TPxQOTD::TPxQOTD() {
  SetPort(PxQOTD::QOTDPort);
}

std::string TPxQOTD::GetQuote() {
  Connect();
  TPxScopeGuard disconnect([this] {
    try {
      Disconnect(false);
    } catch (...) {
      // Closing after a failed read: the read's own error is the one the caller gets.
    }
  });
  return PxQueryConnection::ReadUntilClosed(*IOHandler());
}

}  // namespace Praxo
