/*
 * Gives the stored trace text both as initial response and to the first challenge, so the server
 * receives the same bytes however the exchange opens.
 */
#include "Protocols/auth/PxSASLAnonymous.h"

namespace Praxo {

bool TPxSASLAnonymous::TryStartAuthenticate(std::string_view, std::string_view,
                                            std::string& initialResponse) {
  initialResponse = FTraceInfo;
  return true;
}

std::string TPxSASLAnonymous::StartAuthenticate(std::string_view, std::string_view,
                                                std::string_view) {
  return FTraceInfo;
}

bool TPxSASLAnonymous::IsReadyToStart() {
  return !FTraceInfo.empty();
}

}  // namespace Praxo
