// Keyed message authentication codes (HMAC, RFC 2104). The crypto provider computes the code
// when it offers HMAC for the algorithm; otherwise it is built here from the digest class.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHash.h"
#include "system/PxGlobal.h"

namespace Praxo {

/// Random keys and initialisation vectors: each byte from the system's cryptographic source,
/// uniform over 0 to 254 (255 is never drawn).
class TPxHMACKeyBuilder {
 public:
  static TPxBytes Key(std::size_t size);
  static TPxBytes IV(std::size_t size);
};

class TPxHMAC {
 public:
  TPxHMAC(const TPxHMAC&) = delete;
  TPxHMAC& operator=(const TPxHMAC&) = delete;
  virtual ~TPxHMAC();

  int HashSize() const noexcept { return FHashSize; }
  int BlockSize() const noexcept { return FBlockSize; }
  const std::string& HashName() const noexcept { return FHashName; }
  /// Empty until set or generated. A generated key, or the digest that replaces a key longer than
  /// the block, takes the place of the key set.
  const TPxBytes& Key() const noexcept { return FKey; }
  void SetKey(const TPxBytes& key) { FKey = key; }

  /// The HMAC of the bytes with Key (a random key of HashSize bytes when it is empty). With a
  /// truncation length of 0 or more the result is cut to it (and, computed here, extended with
  /// zero bytes when the length is above the digest's).
  TPxBytes HashValue(const TPxBytes& buffer, int truncateTo = -1);

 protected:
  TPxHMAC() = default;
  /// The constructor of each class calls it: the names and sizes, then the digest object unless
  /// the provider computes the HMAC.
  void Initialize();

  /// Creates FHash (may raise when the digest is not available).
  virtual void InitHash() = 0;
  /// Sets FHashName, FHashSize and FBlockSize.
  virtual void SetHashVars() = 0;
  /// Whether the provider computes the HMAC: the hook IsHMACAvail, and the class's own hook.
  virtual bool IsIntFAvail() { return PxFIPS::IsHMACAvail(); }
  /// A provider context for the key.
  virtual PxFIPS::TPxHashContext InitIntFInst(const TPxBytes& key) = 0;

  TPxBytes HashValueNative(const TPxBytes& buffer, int truncateTo);
  TPxBytes HashValueIntF(const TPxBytes& buffer, int truncateTo);

  int FHashSize = 0;
  int FBlockSize = 0;
  TPxBytes FKey;
  std::unique_ptr<TPxHash> FHash;  ///< absent while the provider computes the HMAC
  std::string FHashName;

 private:
  void InitKey();
};

}  // namespace Praxo
