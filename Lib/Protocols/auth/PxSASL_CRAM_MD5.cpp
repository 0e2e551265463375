/*
 * Supplies the HMAC-MD5 digest for the base's answer; FIPS mode is checked before the start and
 * again when the digest is made.
 */
#include "Protocols/auth/PxSASL_CRAM_MD5.h"

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHMACMD5.h"

namespace Praxo {

std::string TPxSASLCRAMMD5::BuildKeydAuth(std::string_view password, std::string_view challenge) {
  PxFIPS::CheckMD5Permitted();
  TPxHMACMD5 hmac;
  return KeyedHex(hmac, password, challenge);
}

bool TPxSASLCRAMMD5::IsReadyToStart() {
  return !PxFIPS::GetFIPSMode();
}

}  // namespace Praxo
