/*
 * Holds bytes in one array whose live part runs from FHead to FEnd. A write reserves room behind
 * FEnd, fills it and commits it, while the extract calls copy from the front and then remove what
 * they copied. Offsets into the array change when it is compacted or grown.
 */
#include "core/PxBuffer.h"

#include <algorithm>
#include <cstring>

#include "rtl/PxStreams.h"

namespace Praxo {

void TPxBuffer::Write(const void* data, std::size_t size) {
  if (size == 0) return;
  std::memcpy(Reserve(size), data, size);
  Commit(size);
}

void TPxBuffer::Write(std::string_view text, IPxTextEncoding encoding) {
  EnsureEncoding(encoding);
  Write(encoding->GetBytes(text));
}

std::uint8_t* TPxBuffer::Reserve(std::size_t size) {
  FReserved = 0;
  // Moves the live bytes down only when they are no more than the dead ones before them: FHead 6
  // and FEnd 10 moves 4 bytes, FHead 3 leaves 7 in place.
  if (FHead > 0 && FHead >= FEnd - FHead) Compact();
  if (FData.size() - FEnd < size)  // not zero-filled: the allocator default-initialises
    FData.resize(std::max(FEnd + size, FData.size() * 2));
  FReserved = size;
  return FData.data() + FEnd;
}

// Clamps to the last Reserve and spends it, so a second Commit without a new Reserve adds nothing.
void TPxBuffer::Commit(std::size_t size) {
  size = std::min(size, FReserved);
  FReserved = 0;
  if (size) FEnd += size;
}

std::size_t TPxBuffer::IndexOf(std::string_view bytes, std::size_t start) const noexcept {
  // A plain view search would report an empty pattern as found at start.
  if (bytes.empty()) return npos;
  if (bytes.size() == 1) return IndexOf(static_cast<std::uint8_t>(bytes[0]), start);
  std::size_t pos = AsView().find(bytes, start);
  return pos == std::string_view::npos ? npos : pos;
}

std::size_t TPxBuffer::IndexOf(const TPxBytes& bytes, std::size_t start) const noexcept {
  return IndexOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 start);
}

void TPxBuffer::ExtractToBytes(TPxBytes& bytes, std::size_t count, bool append) {
  count = std::min(count, Size());
  if (!append) bytes.clear();
  bytes.insert(bytes.end(), Data(), Data() + count);
  Remove(count);
}

TPxBytes TPxBuffer::ExtractToBytes(std::size_t count) {
  TPxBytes result;
  ExtractToBytes(result, count, false);
  return result;
}

std::string TPxBuffer::ExtractToString(std::size_t count, IPxTextEncoding encoding) {
  std::string result = PeekString(count, std::move(encoding));
  Remove(std::min(count, Size()));
  return result;
}

void TPxBuffer::ExtractToStream(TStream& stream, std::int64_t count) {
  // A negative count takes everything.
  std::size_t n =
      count < 0 ? Size() : std::min<std::size_t>(static_cast<std::size_t>(count), Size());
  if (n > 0) stream.WriteBuffer(Data(), static_cast<std::int64_t>(n));
  // Runs after the write, so a stream that throws leaves the bytes buffered.
  Remove(n);
}

std::string TPxBuffer::PeekString(std::size_t count, IPxTextEncoding encoding) const {
  count = std::min(count, Size());
  EnsureEncoding(encoding);
  return encoding->GetString(Data(), count);
}

void TPxBuffer::Clear() noexcept {
  // Discarded bytes count as consumed too.
  FConsumed += Size();
  FReserved = 0;
  FHead = FEnd = 0;
}

void TPxBuffer::Compact() {
  std::memmove(FData.data(), FData.data() + FHead, FEnd - FHead);
  FEnd -= FHead;
  FHead = 0;
}

}  // namespace Praxo
