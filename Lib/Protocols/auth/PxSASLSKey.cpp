/*
 * Sends the user name first, then splits each later challenge into count and seed and computes the
 * six words from them and the password.
 */
#include "Protocols/auth/PxSASLSKey.h"

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxOTPCalculator.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxSASLSKey::TPxSASLSKey() {
  FSecurityLevel = 900;
}

bool TPxSASLSKey::TryStartAuthenticate(std::string_view, std::string_view,
                                       std::string& initialResponse) {
  initialResponse = GetUsername();
  return true;
}

std::string TPxSASLSKey::StartAuthenticate(std::string_view, std::string_view, std::string_view) {
  return GetUsername();
}

std::string TPxSASLSKey::ContinueAuthenticate(std::string_view lastChallenge, std::string_view,
                                              std::string_view) {
  // Trimming keeps a leading blank from yielding an empty count field; "98 ke1234" gives count 98
  // and seed "ke1234".
  std::string rest = Trim(lastChallenge);
  const int count = PraxoStrToInt(Fetch(rest, " "), 0);
  const std::string seed = Fetch(rest, " ");
  // Raises for a refused count or seed, so no key is generated for it.
  TPxOTPCalculator::CheckChallenge(count, seed, FMaxCount);
  return TPxOTPCalculator::GenerateSixWordKey("md4", seed, GetPassword(), count);
}

bool TPxSASLSKey::IsReadyToStart() {
  return !PxFIPS::GetFIPSMode();
}

}  // namespace Praxo
