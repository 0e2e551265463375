/*
 * Builds a query line from the stored query and lets the shared query helper run the exchange.
 */
#include "Protocols/netservices/PxFinger.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxFinger::TPxFinger() {
  FPort = 79;
}

std::string TPxFinger::GetCompleteQuery() const {
  return FQuery + '@' + FHost;
}

// "a@b@c" gives the query "a@b" and the host "c"; with "joe" or "joe@" the host stays as it was.
void TPxFinger::SetCompleteQuery(std::string_view value) {
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos) {
    FQuery = value;
    return;
  }
  FQuery = value.substr(0, at);
  if (at + 1 < value.size()) SetHost(std::string(value.substr(at + 1)));
}

std::string TPxFinger::Finger() {
  std::string line = FQuery;
  if (FVerboseOutput) line += "/W";
  return PxQueryConnection::QueryUntilClosed(*this, line);
}

}  // namespace Praxo
