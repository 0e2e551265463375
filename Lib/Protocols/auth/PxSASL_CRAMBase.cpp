#include "Protocols/auth/PxSASL_CRAMBase.h"

#include "Protocols/hashes/PxHMAC.h"
#include "rtl/PxConvert.h"

namespace Praxo {

std::string TPxSASLCRAMBase::StartAuthenticate(std::string_view challenge, std::string_view,
                                               std::string_view) {
  if (challenge.empty()) return {};
  return GetUsername() + ' ' + BuildKeydAuth(GetPassword(), challenge);
}

std::string TPxSASLCRAMBase::BuildKeydAuth(std::string_view, std::string_view) {
  return {};
}

std::string TPxSASLCRAMBase::KeyedHex(TPxHMAC& hmac, std::string_view password,
                                      std::string_view challenge) {
  // An empty key would make the HMAC pick a random one. A single zero byte pads to the same
  // block as no key at all (RFC 2104 fills the key with zeros), so it stands for the empty
  // password.
  hmac.SetKey(password.empty() ? TPxBytes{0} : TPxBytes(password.begin(), password.end()));
  const TPxBytes digest = hmac.HashValue(TPxBytes(challenge.begin(), challenge.end()));
  return LowerCase(TPxHash::LongWordHashToHex(digest, static_cast<int>(digest.size() / 4)));
}

}  // namespace Praxo
