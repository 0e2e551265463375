/*
 * Sends the user name first, as the initial response or as the answer to the first challenge, then
 * answers each later challenge with a one-time password.
 */
#include "Protocols/auth/PxSASLOTP.h"

#include "Protocols/hashes/PxOTPCalculator.h"

namespace Praxo {

TPxSASLOTP::TPxSASLOTP() {
  FSecurityLevel = 1000;
}

bool TPxSASLOTP::TryStartAuthenticate(std::string_view, std::string_view,
                                      std::string& initialResponse) {
  initialResponse = GetUsername();
  return true;
}

std::string TPxSASLOTP::StartAuthenticate(std::string_view, std::string_view, std::string_view) {
  return GetUsername();
}

std::string TPxSASLOTP::ContinueAuthenticate(std::string_view lastChallenge, std::string_view,
                                             std::string_view) {
  std::string words;
  // A false result becomes an empty answer; FMaxCount is the limit on the count.
  if (!TPxOTPCalculator::GenerateSixWordKey(lastChallenge, GetPassword(), words, FMaxCount)) return {};
  return "word:" + words;
}

}  // namespace Praxo
