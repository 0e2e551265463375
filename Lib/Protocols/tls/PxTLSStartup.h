// Start-up of the TLS area: the OpenSSL crypto providers go into the hash hook table, the
// OpenSSL handlers into the SSL registry and the client handler into the IO handler registry.
#pragma once

namespace Praxo::PxTLSStartup {

void Startup();

}  // namespace Praxo::PxTLSStartup
