/*
 * Supplies the HMAC-SHA1 digest that the base puts after the user name.
 */
#include "Protocols/auth/PxSASL_CRAM_SHA1.h"

#include "Protocols/hashes/PxHMACSHA1.h"

namespace Praxo {

std::string TPxSASLCRAMSHA1::BuildKeydAuth(std::string_view password, std::string_view challenge) {
  TPxHMACSHA1 hmac;
  return KeyedHex(hmac, password, challenge);
}

}  // namespace Praxo
