/*
 * Supplies the MD5 digest object and the two sizes that the shared HMAC code works with.
 */
#include "Protocols/hashes/PxHMACMD5.h"

#include "Protocols/hashes/PxHashMessageDigest.h"

namespace Praxo {

TPxHMACMD5::TPxHMACMD5() {
  Initialize();
}

void TPxHMACMD5::InitHash() {
  FHash = std::make_unique<TPxHashMessageDigest5>();
}

void TPxHMACMD5::SetHashVars() {
  FHashName = "MD5";
  FHashSize = 16;
  FBlockSize = 64;
}

}  // namespace Praxo
