/*
 * Answers with the configured authorization identity, the same string whether it goes out at once
 * as the initial response or after a challenge; no credentials provider is involved.
 */
#include "Protocols/auth/PxSASLExternal.h"

namespace Praxo {

bool TPxSASLExternal::TryStartAuthenticate(std::string_view, std::string_view,
                                           std::string& initialResponse) {
  initialResponse = FAuthorizationIdentity;
  return true;
}

std::string TPxSASLExternal::StartAuthenticate(std::string_view, std::string_view,
                                               std::string_view) {
  return FAuthorizationIdentity;
}

bool TPxSASLExternal::IsReadyToStart() {
  return !FAuthorizationIdentity.empty();
}

}  // namespace Praxo
