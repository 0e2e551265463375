/*
 * Packs the whole login into one message, so the initial response and the answer to a challenge
 * are the same bytes.
 */
#include "Protocols/auth/PxSASLPlain.h"

namespace Praxo {

bool TPxSASLPlain::TryStartAuthenticate(std::string_view host, std::string_view protocolName,
                                        std::string& initialResponse) {
  initialResponse = StartAuthenticate({}, host, protocolName);
  return true;
}

std::string TPxSASLPlain::StartAuthenticate(std::string_view, std::string_view, std::string_view) {
  std::string user = GetUsername();
  std::string answer = FLoginAs;
  answer += '\0';
  // Without a user name the identity fills both places: "bob" with "pw" gives bob, NUL, bob, NUL,
  // pw.
  answer += user.empty() ? FLoginAs : user;
  answer += '\0';
  answer += GetPassword();
  return answer;
}

bool TPxSASLPlain::IsReadyToStart() {
  return TPxSASLUserPass::IsReadyToStart() || !FLoginAs.empty();
}

}  // namespace Praxo
