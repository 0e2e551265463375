// A byte queue: bytes are appended at the end and taken from the front. Taking bytes moves a read
// offset instead of shifting the rest; the storage is compacted only when the consumed front
// outweighs what is left, so extraction is amortised O(1) per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

class TStream;

/// An allocator that leaves new bytes uninitialised (the buffer writes them before reading).
template <class T>
struct TPxDefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TPxDefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class TPxBuffer {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  TPxBuffer() = default;

  /// The buffered bytes' count (room reserved and not yet committed is none of them).
  std::size_t Size() const noexcept { return FEnd - FHead; }
  bool IsEmpty() const noexcept { return Size() == 0; }
  /// The buffered bytes (valid until the buffer changes).
  const std::uint8_t* Data() const noexcept { return FData.data() + FHead; }
  std::uint8_t PeekByte(std::size_t index) const {
    if (index >= Size()) throw std::out_of_range("TPxBuffer::PeekByte");
    return FData[FHead + index];
  }
  std::string_view AsView() const noexcept {
    return {reinterpret_cast<const char*>(Data()), Size()};
  }

  /// Appending.
  void Write(const void* data, std::size_t size);
  void Write(const TPxBytes& bytes) { Write(bytes.data(), bytes.size()); }
  void Write(std::string_view text, IPxTextEncoding encoding = nullptr);
  /// Room for size bytes at the end: write into the pointer, then Commit the count written
  /// (until then the room is not part of the buffered bytes). Room the storage has already
  /// changes nothing that Size or IsEmpty read, so that a read may wait on it while another
  /// thread looks whether input is buffered.
  std::uint8_t* Reserve(std::size_t size);
  void Commit(std::size_t size);

  /// Position (from the front) of the first occurrence at or after start; npos when absent.
  std::size_t IndexOf(std::uint8_t value, std::size_t start = 0) const noexcept {
    const std::size_t size = Size();
    if (start >= size) return npos;
    const void* hit = std::memchr(Data() + start, value, size - start);
    return hit ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - Data()) : npos;
  }
  std::size_t IndexOf(std::string_view bytes, std::size_t start = 0) const noexcept;
  std::size_t IndexOf(const TPxBytes& bytes, std::size_t start = 0) const noexcept;

  /// Taking bytes from the front. A count beyond Size (or npos) takes everything.
  void ExtractToBytes(TPxBytes& bytes, std::size_t count = npos, bool append = true);
  TPxBytes ExtractToBytes(std::size_t count = npos);
  std::string ExtractToString(std::size_t count = npos, IPxTextEncoding encoding = nullptr);
  /// Writes count bytes (all when negative) to the stream and removes them.
  void ExtractToStream(TStream& stream, std::int64_t count = -1);
  /// Copies without removing.
  std::string PeekString(std::size_t count = npos, IPxTextEncoding encoding = nullptr) const;
  void Remove(std::size_t count) noexcept {
    if (count > Size()) count = Size();
    FConsumed += count;
    FHead += count;
    if (FHead == FEnd && FReserved == 0) FHead = FEnd = 0;
  }
  void Clear() noexcept;
  /// Bytes taken from the front since the buffer was made: the front's position in the byte
  /// stream, so that a reader can remember how far it searched across other readers' takes.
  std::uint64_t Consumed() const noexcept { return FConsumed; }

 private:
  void Compact();

  // The storage, all of it room (its size only grows); the bytes are [FHead, FEnd) of it.
  std::vector<std::uint8_t, TPxDefaultInitAllocator<std::uint8_t>> FData;
  std::size_t FReserved = 0;
  std::uint64_t FConsumed = 0;
  std::size_t FHead = 0;
  std::size_t FEnd = 0;
};

}  // namespace Praxo
