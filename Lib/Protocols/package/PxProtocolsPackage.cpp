// The protocol package as a whole: the one place that knows every area and starts each in
// package order. An area with registries has a start-up unit Px<Area>Startup whose Startup()
// registers its classes; its call is added below, in the package order.
#include "Protocols/support/PxProtocolsPackage.h"

#include "Protocols/auth/PxAuthStartup.h"
#include "Protocols/ftp/listing/PxFTPListingStartup.h"
#include "Protocols/message/PxMessageStartup.h"
#include "Protocols/tls/PxTLSStartup.h"

#include <mutex>

namespace Praxo::PxProtocolsPackage {

void Startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Area start-up routines, in package order.
    PxTLSStartup::Startup();
    PxAuthStartup::Startup();
    PxMessageStartup::Startup();
    PxFTPListingStartup::Startup();
  });
}

}  // namespace Praxo::PxProtocolsPackage
