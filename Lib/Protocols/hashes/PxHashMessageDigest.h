// The RSA message digests MD2 (RFC 1319), MD4 (RFC 1320) and MD5 (RFC 1321): 16-byte digests
// computed here, or by the crypto provider when it offers the algorithm. Callers check FIPS
// permission first (PxFIPS::CheckMD5Permitted and its twins); these classes do not.
#pragma once

#include <array>
#include <cstdint>

#include "Protocols/hashes/PxHash.h"

namespace Praxo {

class TPxHashMessageDigest : public TPxHashNativeAndIntF {
 public:
  /// 32 upper-case hexadecimal digits.
  std::string HashToHex(const TPxBytes& bytes) override { return LongWordHashToHex(bytes, 4); }

 protected:
  /// Processes count whole blocks at data.
  virtual void MDCoder(const std::uint8_t* data, std::size_t count) = 0;
  /// Back to the initial state.
  virtual void Reset();

  TPxBytes FCBuffer;  ///< the current, partly filled input block
};

class TPxHashMessageDigest2 : public TPxHashMessageDigest {
 public:
  TPxHashMessageDigest2();

  static bool IsAvailable() { return IsIntfAvailable(); }
  static bool IsIntfAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsMD2HashIntfAvail();
  }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetMD2HashInst(); }
  bool IntfAvailable() const override { return IsIntfAvailable(); }
  TPxBytes NativeGetHashBytes(TPxHashInput& input) override;
  void MDCoder(const std::uint8_t* data, std::size_t count) override;
  void Reset() override;

 private:
  std::array<std::uint8_t, 48> FX{};         ///< the state X
  std::array<std::uint8_t, 16> FCheckSum{};  ///< the running checksum C
};

class TPxHashMessageDigest4 : public TPxHashMessageDigest {
 public:
  TPxHashMessageDigest4();

  static bool IsAvailable() { return IsIntfAvailable(); }
  static bool IsIntfAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsMD4HashIntfAvail();
  }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetMD4HashInst(); }
  bool IntfAvailable() const override { return IsIntfAvailable(); }
  /// Shared by MD4 and MD5: the same padding, length and byte order.
  TPxBytes NativeGetHashBytes(TPxHashInput& input) override;
  void MDCoder(const std::uint8_t* data, std::size_t count) override;

  std::array<std::uint32_t, 4> FState{};  ///< A, B, C, D
};

class TPxHashMessageDigest5 : public TPxHashMessageDigest4 {
 public:
  static bool IsAvailable() { return IsIntfAvailable(); }
  static bool IsIntfAvailable() {
    return PxFIPS::IsHashingIntfAvail() && PxFIPS::IsMD5HashIntfAvail();
  }

 protected:
  PxFIPS::TPxHashContext InitHash() override { return PxFIPS::GetMD5HashInst(); }
  bool IntfAvailable() const override { return IsIntfAvailable(); }
  void MDCoder(const std::uint8_t* data, std::size_t count) override;
};

}  // namespace Praxo
