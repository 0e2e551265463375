/*
 * Presets the host and port 43, then leaves the whole exchange to the shared QueryUntilClosed.
 */
#include "Protocols/netservices/PxWhois.h"

#include "Protocols/netservices/PxQueryConnection.h"

namespace Praxo {

TPxWhois::TPxWhois() {
  FHost = "whois.internic.net";
  FPort = 43;
}

std::string TPxWhois::WhoIs(std::string_view query) {
  return PxQueryConnection::QueryUntilClosed(*this, query);
}

}  // namespace Praxo
