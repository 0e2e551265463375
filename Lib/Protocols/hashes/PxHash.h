// The hash class tree: one interface for every checksum and digest of the library. A hash reads
// a string (in a text encoding), a byte array or a range of a stream, and gives the result as
// bytes or as upper-case hexadecimal text. Four branches do the work:
// - TPxHash16 and TPxHash32: running 16- and 32-bit sums (CRC-16, CRC-32, ELF);
// - TPxHashIntF: digests computed only by the crypto provider behind the hook table (SHA-2);
// - TPxHashNativeAndIntF: digests with an implementation of their own that use the provider
//   when it offers the algorithm (MD2, MD4, MD5, SHA-1).
// A hash object keeps no state between calls and can be reused; it is used by one thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/hashes/PxFIPS.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// The bytes a hash reads: a counted range of a stream (from its position) or a block of memory.
/// The hash takes them in chunks; from memory the chunks point into the block itself.
class TPxHashInput {
 public:
  /// A size below 0 counts as 0.
  TPxHashInput(TStream& stream, std::int64_t size) noexcept;
  TPxHashInput(const std::uint8_t* data, std::size_t size) noexcept;
  TPxHashInput(const TPxHashInput&) = delete;
  TPxHashInput& operator=(const TPxHashInput&) = delete;

  /// The next chunk: at most maxCount bytes, fewer only when the input ends (the count left, or a
  /// stream that has no more). 0 when nothing is left. The pointer is valid until the next call.
  std::size_t Next(const std::uint8_t*& data, std::size_t maxCount);
  /// The bytes still to come (a stream may end before).
  std::int64_t Remaining() const noexcept { return FRemaining; }

 private:
  TStream* FStream = nullptr;
  TMemoryStream* FMemory = nullptr;  ///< a plain memory stream, read where its bytes lie
  const std::uint8_t* FData = nullptr;
  std::int64_t FRemaining = 0;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  std::size_t FBufferSize = 0;
};

class TPxHash {
 public:
  TPxHash() = default;
  TPxHash(const TPxHash&) = delete;
  TPxHash& operator=(const TPxHash&) = delete;
  virtual ~TPxHash() = default;

  /// Whether the algorithm can be used (a class operation; each class answers for itself).
  static bool IsAvailable() { return true; }

  /// The text in the encoding (nullptr: the library's default text encoding).
  TPxBytes HashString(std::string_view text, const IPxTextEncoding& encoding = nullptr);
  std::string HashStringAsHex(std::string_view text, const IPxTextEncoding& encoding = nullptr);
  TPxBytes HashBytes(const TPxBytes& bytes);
  std::string HashBytesAsHex(const TPxBytes& bytes);
  /// From the stream's position to its end.
  TPxBytes HashStream(TStream& stream);
  std::string HashStreamAsHex(TStream& stream);
  /// With a start position of 0 or more the stream is positioned there first; then size bytes
  /// are hashed, or every byte up to the end when size is negative or more than there are.
  TPxBytes HashStream(TStream& stream, std::int64_t startPosition, std::int64_t size);
  std::string HashStreamAsHex(TStream& stream, std::int64_t startPosition, std::int64_t size);

  /// The result as text: upper-case hexadecimal in the form of the branch.
  virtual std::string HashToHex(const TPxBytes& bytes) = 0;

  /// The first count 16-bit words (little-endian) as 4 upper-case hexadecimal digits each.
  static std::string WordHashToHex(const TPxBytes& bytes, int count);
  /// The first count times 4 bytes as upper-case hexadecimal pairs, in byte order.
  static std::string LongWordHashToHex(const TPxBytes& bytes, int count);

 protected:
  /// Chunk size in which the native branches take their input.
  static constexpr std::size_t ChunkSize = 64 * 1024;

  /// The hash of the input, from a fresh state.
  virtual TPxBytes GetHashBytes(TPxHashInput& input) = 0;

  /// Hands the input to blocks(data, blockCount) in whole blocks of blockSize bytes (straight
  /// from the input wherever a block lies whole in a chunk). The last 0 to blockSize - 1 bytes
  /// are left in tail, their count in tailLength. Returns the count of bytes read.
  template <class TBlocks>
  static std::uint64_t FeedBlocks(TPxHashInput& input, std::size_t blockSize, std::uint8_t* tail,
                                  std::size_t& tailLength, TBlocks&& blocks) {
    std::uint64_t total = 0;
    tailLength = 0;
    const std::uint8_t* data = nullptr;
    std::size_t count;
    while ((count = input.Next(data, ChunkSize)) > 0) {
      total += count;
      if (tailLength > 0) {
        std::size_t take = blockSize - tailLength < count ? blockSize - tailLength : count;
        std::memcpy(tail + tailLength, data, take);
        tailLength += take;
        data += take;
        count -= take;
        if (tailLength < blockSize) continue;
        blocks(static_cast<const std::uint8_t*>(tail), std::size_t{1});
        tailLength = 0;
      }
      std::size_t whole = count / blockSize;
      if (whole > 0) {
        blocks(data, whole);
        data += whole * blockSize;
        count -= whole * blockSize;
      }
      if (count > 0) {
        std::memcpy(tail, data, count);
        tailLength = count;
      }
    }
    return total;
  }
};

/// A 16-bit running sum: HashStart, HashByte for every byte in order, HashEnd. The result is the
/// value's 2 bytes, little-endian.
class TPxHash16 : public TPxHash {
 public:
  /// The value as 4 upper-case hexadecimal digits.
  std::string HashToHex(const TPxBytes& bytes) override;

  std::uint16_t HashValue(std::string_view text, const IPxTextEncoding& encoding = nullptr);
  std::uint16_t HashValue(const TPxBytes& bytes);
  std::uint16_t HashValue(TStream& stream);
  std::uint16_t HashValue(TStream& stream, std::int64_t startPosition, std::int64_t size);

  virtual void HashStart(std::uint16_t& value) = 0;
  virtual void HashEnd(std::uint16_t& /*value*/) {}
  virtual void HashByte(std::uint16_t& value, std::uint8_t byte) = 0;
  /// A run of bytes; the same as HashByte for each. The sums override it with a loop of their
  /// own, so that a byte costs no virtual call.
  virtual void HashBlock(std::uint16_t& value, const std::uint8_t* data, std::size_t count);

 protected:
  TPxBytes GetHashBytes(TPxHashInput& input) override;
};

/// A 32-bit running sum, like TPxHash16; the result is the value's 4 bytes, little-endian.
class TPxHash32 : public TPxHash {
 public:
  /// The value as 8 upper-case hexadecimal digits.
  std::string HashToHex(const TPxBytes& bytes) override;

  std::uint32_t HashValue(std::string_view text, const IPxTextEncoding& encoding = nullptr);
  std::uint32_t HashValue(const TPxBytes& bytes);
  std::uint32_t HashValue(TStream& stream);
  std::uint32_t HashValue(TStream& stream, std::int64_t startPosition, std::int64_t size);

  virtual void HashStart(std::uint32_t& value) = 0;
  virtual void HashEnd(std::uint32_t& /*value*/) {}
  virtual void HashByte(std::uint32_t& value, std::uint8_t byte) = 0;
  virtual void HashBlock(std::uint32_t& value, const std::uint8_t* data, std::size_t count);

 protected:
  TPxBytes GetHashBytes(TPxHashInput& input) override;
};

/// A digest computed by the crypto provider: a context from InitHash, the input in blocks of
/// 2048 bytes through UpdateHash, the digest from FinalHash (which also releases the context,
/// even when reading the input fails). With the default hooks the result is empty.
class TPxHashIntF : public TPxHash {
 public:
  /// Every result byte as an upper-case hexadecimal pair.
  std::string HashToHex(const TPxBytes& bytes) override;

  static bool IsAvailable() { return IsIntfAvailable(); }
  /// Whether the provider offers digests at all.
  static bool IsIntfAvailable() { return PxFIPS::IsHashingIntfAvail(); }

 protected:
  static constexpr std::size_t IntfBlockSize = 2048;

  TPxBytes GetHashBytes(TPxHashInput& input) override;
  /// A fresh provider context for the algorithm.
  virtual PxFIPS::TPxHashContext InitHash() = 0;
  /// The class's IsIntfAvailable, for code that holds the object.
  virtual bool IntfAvailable() const { return IsIntfAvailable(); }

  static void UpdateHash(PxFIPS::TPxHashContext context, const TPxBytes& bytes) {
    PxFIPS::UpdateHashInst(context, bytes);
  }
  static TPxBytes FinalHash(PxFIPS::TPxHashContext context) {
    return PxFIPS::FinalHashInst(context);
  }
};

/// A digest with an implementation of its own: the provider computes it when the class's
/// IntfAvailable answers true, NativeGetHashBytes otherwise.
class TPxHashNativeAndIntF : public TPxHashIntF {
 protected:
  TPxBytes GetHashBytes(TPxHashInput& input) override;
  virtual TPxBytes NativeGetHashBytes(TPxHashInput& /*input*/) { return {}; }
};

}  // namespace Praxo
