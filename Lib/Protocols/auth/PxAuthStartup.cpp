/*
 * Fills the registry of authentication schemes, with the order of the calls fixing the order of
 * the names.
 */
#include "Protocols/auth/PxAuthStartup.h"

#include "Protocols/auth/PxAuthentication.h"
#include "Protocols/auth/PxAuthenticationDigest.h"
#include "Protocols/auth/PxAuthenticationNTLM.h"
#include "Protocols/auth/PxAuthenticationSSPI.h"

namespace Praxo::PxAuthStartup {

void Startup() {
  using namespace PxAuthentication;
  RegisterAuthenticationMethod("Basic", TPxAuthentication::ClassOf<TPxBasicAuthentication>());
  RegisterAuthenticationMethod("NTLM", TPxAuthentication::ClassOf<TPxNTLMAuthentication>());
  // Has to follow the NTLM line, since a later registration of the same name wins.
  PxAuthenticationSSPI::RegisterSSPISchemes();
  RegisterAuthenticationMethod("Digest", TPxAuthentication::ClassOf<TPxDigestAuthentication>());
}

}  // namespace Praxo::PxAuthStartup
