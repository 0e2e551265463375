// The SHA family (FIPS 180): SHA-1 computed here, or by the crypto provider when it offers it;
// SHA-224, SHA-256, SHA-384 and SHA-512 through the provider only (without one they are not
// available and hash to an empty result: callers test IsAvailable first).
#pragma once

#include <array>
#include <cstdint>

#include "Protocols/hashes/PxHash.h"

namespace Praxo {

using T5x4LongWordRecord = std::array<std::uint32_t, 5>;
using T512BitRecord = std::array<std::uint8_t, 64>;

class TPxHashSHA1 : public TPxHashNativeAndIntF {
 public:
  TPxHashSHA1();

  /// SHA-1 is always available: it is computed here when the provider lacks it.
  static bool IsAvailable() { return true; }
  static bool IsIntfAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsSHA1HashIntfAvail();
  }

  /// 40 upper-case hexadecimal digits.
  std::string HashToHex(const TPxBytes& bytes) override { return LongWordHashToHex(bytes, 5); }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetSHA1HashInst(); }
  bool IntfAvailable() const override { return IsIntfAvailable(); }
  TPxBytes NativeGetHashBytes(TPxHashInput& input) override;

 private:
  /// The compression function over count whole blocks.
  void Coder(const std::uint8_t* data, std::size_t count);

  T5x4LongWordRecord FCheckSum{};  ///< H0 to H4
  TPxBytes FCBuffer;               ///< the current, partly filled input block
};

class TPxHashSHA224 : public TPxHashIntF {
 public:
  static bool IsAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsSHA224HashIntfAvail();
  }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetSHA224HashInst(); }
};

class TPxHashSHA256 : public TPxHashIntF {
 public:
  static bool IsAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsSHA256HashIntfAvail();
  }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetSHA256HashInst(); }
};

class TPxHashSHA384 : public TPxHashIntF {
 public:
  static bool IsAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsSHA384HashIntfAvail();
  }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetSHA384HashInst(); }
};

class TPxHashSHA512 : public TPxHashIntF {
 public:
  static bool IsAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsSHA512HashIntfAvail();
  }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetSHA512HashInst(); }
};

namespace PxHashSHA {

/// Whether SHA-1 blocks go through the processor's SHA instructions (when it has them; on by
/// default). Switching it off selects the portable code, which tests compare against.
bool SHA1UsesProcessorInstructions() noexcept;
void SetSHA1UseProcessorInstructions(bool use) noexcept;

}  // namespace PxHashSHA

}  // namespace Praxo
