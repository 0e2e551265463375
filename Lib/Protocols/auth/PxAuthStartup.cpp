#include "Protocols/auth/PxAuthStartup.h"

#include "Protocols/auth/PxAuthentication.h"
#include "Protocols/auth/PxAuthenticationDigest.h"

namespace Praxo::PxAuthStartup {

void Startup() {
  using namespace PxAuthentication;
  RegisterAuthenticationMethod("Basic", TPxAuthentication::ClassOf<TPxBasicAuthentication>());
  RegisterAuthenticationMethod("Digest", TPxAuthentication::ClassOf<TPxDigestAuthentication>());
}

}  // namespace Praxo::PxAuthStartup
