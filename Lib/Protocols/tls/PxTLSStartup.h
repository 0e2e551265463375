// Start-up of the TLS area: the OpenSSL crypto providers go into the hash hook table.
#pragma once

namespace Praxo::PxTLSStartup {

void Startup();

}  // namespace Praxo::PxTLSStartup
