#include "Protocols/tls/PxTLSStartup.h"

#include "Protocols/tls/PxSSLOpenSSLHeaders.h"

namespace Praxo::PxTLSStartup {

void Startup() {
  PxSSLOpenSSLHeaders::InstallCryptoProviders();
}

}  // namespace Praxo::PxTLSStartup
