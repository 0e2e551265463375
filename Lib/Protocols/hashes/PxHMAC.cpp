/*
 * Computes an HMAC either through the crypto provider or with two passes of the digest object, and
 * asks anew on each HashValue call which of the two applies. Initialize must have run first,
 * because key generation and padding rely on the sizes it sets. Both routes share FKey, so a key
 * generated or shortened during one call stays in place for the next.
 */
#include "Protocols/hashes/PxHMAC.h"

#include "rtl/PxRandom.h"

namespace Praxo {

namespace {

// Bytes uniform over 0 to 254: bytes of value 255 are drawn again.
TPxBytes RandomBytesBelow255(std::size_t size) {
  TPxBytes result(size);
  std::size_t filled = 0;
  std::uint8_t pool[64];
  while (filled < size) {
    PxCryptoRandomBytes(pool, sizeof(pool));
    for (std::uint8_t b : pool) {
      if (b == 255) continue;
      result[filled++] = b;
      if (filled == size) break;
    }
  }
  return result;
}

}  // namespace

TPxBytes TPxHMACKeyBuilder::Key(std::size_t size) {
  return RandomBytesBelow255(size);
}

TPxBytes TPxHMACKeyBuilder::IV(std::size_t size) {
  return RandomBytesBelow255(size);
}

TPxHMAC::~TPxHMAC() = default;

// Meant for the derived constructors: by then the virtual calls reach that class's overrides,
// while from the base constructor they would reach pure virtual functions.
void TPxHMAC::Initialize() {
  FKey.clear();
  SetHashVars();
  if (!IsIntFAvail()) InitHash();
}

TPxBytes TPxHMAC::HashValue(const TPxBytes& buffer, int truncateTo) {
  if (IsIntFAvail()) return HashValueIntF(buffer, truncateTo);
  return HashValueNative(buffer, truncateTo);
}

void TPxHMAC::InitKey() {
  if (FKey.empty()) {
    FKey = TPxHMACKeyBuilder::Key(static_cast<std::size_t>(FHashSize));
  } else if (FKey.size() > static_cast<std::size_t>(FBlockSize)) {
    // With a 64-byte block and a 16-byte digest, a key of 65 bytes becomes 16 bytes, while one of
    // 64 bytes stays whole.
    FKey = FHash->HashBytes(FKey);
  }
}

TPxBytes TPxHMAC::HashValueNative(const TPxBytes& buffer, int truncateTo) {
  // The provider was in use when the object was made and has gone since.
  if (!FHash) InitHash();
  InitKey();
  const std::size_t blockSize = static_cast<std::size_t>(FBlockSize);
  TPxBytes inner(blockSize + buffer.size(), 0);
  for (std::size_t i = 0; i < FKey.size() && i < blockSize; ++i) inner[i] = FKey[i];
  // Copied before the XOR below, so both pads start from the same zero-padded key.
  TPxBytes outer(inner.begin(), inner.begin() + static_cast<std::ptrdiff_t>(blockSize));
  for (std::size_t i = 0; i < blockSize; ++i) {
    inner[i] ^= 0x36;
    outer[i] ^= 0x5C;
  }
  std::copy(buffer.begin(), buffer.end(), inner.begin() + static_cast<std::ptrdiff_t>(blockSize));
  TPxBytes innerHash = FHash->HashBytes(inner);
  outer.insert(outer.end(), innerHash.begin(), innerHash.end());
  TPxBytes result = FHash->HashBytes(outer);
  if (truncateTo >= 0) result.resize(static_cast<std::size_t>(truncateTo), 0);
  return result;
}

TPxBytes TPxHMAC::HashValueIntF(const TPxBytes& buffer, int truncateTo) {
  // InitKey is not used here: a key longer than the block goes to the provider at full length.
  if (FKey.empty()) FKey = TPxHMACKeyBuilder::Key(static_cast<std::size_t>(FHashSize));
  PxFIPS::TPxHashContext context = InitIntFInst(FKey);
  try {
    PxFIPS::UpdateHMACInst(context, buffer);
  } catch (...) {
    try {
      PxFIPS::FinalHMACInst(context);
    } catch (...) {
      // Only releasing the context failed: the update's failure is the one that goes on.
    }
    throw;
  }
  // Outside the try block, so a failure here does not finish the same context twice.
  TPxBytes result = PxFIPS::FinalHMACInst(context);
  if (truncateTo >= 0 && static_cast<std::size_t>(truncateTo) < result.size()) {
    result.resize(static_cast<std::size_t>(truncateTo));
  }
  return result;
}

}  // namespace Praxo
