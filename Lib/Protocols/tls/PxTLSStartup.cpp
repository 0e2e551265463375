/*
 * Installs the hash providers, which does not itself load OpenSSL, then registers the OpenSSL
 * classes.
 */
#include "Protocols/tls/PxTLSStartup.h"

#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/tls/PxSSLOpenSSLHeaders.h"

namespace Praxo::PxTLSStartup {

void Startup() {
  PxSSLOpenSSLHeaders::InstallCryptoProviders();
  RegisterOpenSSLClasses();
}

}  // namespace Praxo::PxTLSStartup
