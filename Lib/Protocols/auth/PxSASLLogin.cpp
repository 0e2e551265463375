#include "Protocols/auth/PxSASLLogin.h"

namespace Praxo {

TPxSASLLogin::TPxSASLLogin() {
  FSecurityLevel = 200;
}

bool TPxSASLLogin::TryStartAuthenticate(std::string_view, std::string_view,
                                        std::string& initialResponse) {
  initialResponse = GetUsername();
  return true;
}

// The server's prompts ("Username:", "Password:") are not read: their wording varies.
std::string TPxSASLLogin::StartAuthenticate(std::string_view, std::string_view, std::string_view) {
  return GetUsername();
}

std::string TPxSASLLogin::ContinueAuthenticate(std::string_view, std::string_view,
                                               std::string_view) {
  return GetPassword();
}

}  // namespace Praxo
