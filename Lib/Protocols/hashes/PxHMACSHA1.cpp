/*
 * Gives each SHA variant its digest object and its sizes for the shared HMAC code. The
 * constructors call Initialize, which sets the sizes and asks for the digest only when the
 * provider does not compute the HMAC. A constructor therefore throws when neither the provider's
 * HMAC nor the digest is available.
 */
#include "Protocols/hashes/PxHMACSHA1.h"

#include "Protocols/hashes/PxHashSHA.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace {

// The digest object for an HMAC computed here; raises when the digest is not available.
template <class THash>
std::unique_ptr<TPxHash> MakeHash(const char* displayName) {
  // Asked of the class, so no digest object is made before the answer is known.
  if (!THash::IsAvailable()) {
    throw EPxHMACHashNotAvailable(PraxoFormat(
        LoadResString(PxResourceStringsProtocols::RSHMACHashNotAvailable), {displayName}));
  }
  return std::make_unique<THash>();
}

}  // namespace

TPxHMACSHA1::TPxHMACSHA1() {
  Initialize();
}
void TPxHMACSHA1::InitHash() {
  FHash = MakeHash<TPxHashSHA1>("SHA-1");
}
void TPxHMACSHA1::SetHashVars() {
  FHashName = "SHA1";
  FHashSize = 20;
  FBlockSize = 64;
}

TPxHMACSHA224::TPxHMACSHA224() {
  Initialize();
}
void TPxHMACSHA224::InitHash() {
  FHash = MakeHash<TPxHashSHA224>("SHA-224");
}
void TPxHMACSHA224::SetHashVars() {
  FHashName = "SHA224";
  FHashSize = 28;
  FBlockSize = 64;
}

TPxHMACSHA256::TPxHMACSHA256() {
  Initialize();
}
void TPxHMACSHA256::InitHash() {
  FHash = MakeHash<TPxHashSHA256>("SHA-256");
}
void TPxHMACSHA256::SetHashVars() {
  FHashName = "SHA256";
  FHashSize = 32;
  FBlockSize = 64;
}

TPxHMACSHA384::TPxHMACSHA384() {
  Initialize();
}
void TPxHMACSHA384::InitHash() {
  FHash = MakeHash<TPxHashSHA384>("SHA-384");
}
void TPxHMACSHA384::SetHashVars() {
  FHashName = "SHA384";
  FHashSize = 48;
  // Twice the block of SHA-256: the key is padded to this length, so a different value would
  // change every code computed here.
  FBlockSize = 128;
}

TPxHMACSHA512::TPxHMACSHA512() {
  Initialize();
}
void TPxHMACSHA512::InitHash() {
  FHash = MakeHash<TPxHashSHA512>("SHA-512");
}
void TPxHMACSHA512::SetHashVars() {
  FHashName = "SHA512";
  FHashSize = 64;
  FBlockSize = 128;
}

}  // namespace Praxo
