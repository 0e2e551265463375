/*
 * Implements streams on two stores: a memory block that grows, and a file descriptor. ReadBuffer,
 * WriteBuffer and CopyFrom are written once on top of the virtual Read and Write, which may move
 * fewer bytes than asked. A memory stream keeps size, capacity and position apart; a write that
 * needs more room goes through Reserve to Reallocate, which picks between heap and mapped blocks.
 * Descriptor streams hold no buffer or position of their own, so the kernel's file offset is their
 * position.
 */
#include "rtl/PxStreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "rtl/PxFormat.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

[[noreturn]] void RaiseReadError() {
  throw EReadError(LoadResString(PxRtlConsts::SReadError));
}
[[noreturn]] void RaiseWriteError() {
  throw EWriteError(LoadResString(PxRtlConsts::SWriteError));
}

std::string SystemReason(int error) {
  char buffer[256];
  // GNU strerror_r returns the text (which may or may not be in the buffer).
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

constexpr std::int64_t CopyChunk = 64 * 1024;

}  // namespace

// ---- TStream ----

void TStream::SetSize(std::int64_t) {
  throw EStreamError(LoadResString(PxRtlConsts::SSeekNotImplemented));
}

std::int64_t TStream::Size() {
  std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    std::int64_t n = Read(p, count);
    // Zero means that no progress was made, at the end of the stream for one; going on could loop
    // for ever.
    if (n <= 0) RaiseReadError();
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count > 0) {
    std::int64_t n = Write(p, count);
    if (n <= 0) RaiseWriteError();
    p += n;
    count -= n;
  }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  if (count <= 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // A memory source is copied straight from its block.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&source)) {
    std::int64_t position = memory->Position();
    // A position beyond the end makes the difference negative, so this catches it too, before
    // anything is written.
    if (memory->Size() - position < count) RaiseReadError();
    WriteBuffer(memory->Memory() + position, count);
    memory->SetPosition(position + count);
    return count;
  }
  // A copy of 150,000 bytes goes as 65,536, 65,536 and 18,928 through one buffer; a short copy
  // allocates just its own length.
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(count < CopyChunk ? count : CopyChunk));
  std::int64_t left = count;
  while (left > 0) {
    std::int64_t n = left < CopyChunk ? left : CopyChunk;
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

// ---- TMemoryStream ----

namespace {

// Blocks from this size on are mapped, in whole huge pages.
constexpr std::size_t kMappedBlock = std::size_t{2} << 20;

// Rounds up to whole units of 2 MiB: 3 MiB becomes 4 MiB, and 4 MiB stays as it is.
std::size_t MappedLength(std::size_t size) {
  return (size + kMappedBlock - 1) / kMappedBlock * kMappedBlock;
}

void* MapBlock(std::size_t length) {
  void* p = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Fewer page faults when the block is first written; advice the system may ignore.
  (void)::madvise(p, length, MADV_HUGEPAGE);
  return p;
}

}  // namespace

void TPxMemoryBlockFree::operator()(std::uint8_t* p) const noexcept {
  // The length is both the choice and the argument munmap needs, so Mapped has to describe the
  // block that FData holds at that time.
  if (Mapped)
    ::munmap(p, Mapped);
  else
    std::free(p);
}

// Mapped to mapped remaps the pages, heap to heap uses realloc, and a change of kind makes a new
// block and copies the content. FData changes only after success, so a failure leaves the old
// block and its bytes intact.
void TMemoryStream::Reallocate(std::int64_t capacity) {
  const auto wanted = static_cast<std::size_t>(capacity);
  const std::size_t mapped = FData.get_deleter().Mapped;
  std::uint8_t* old = FData.get();
  void* data = nullptr;
  std::size_t newMapped = 0;
  if (wanted >= kMappedBlock) {
    newMapped = MappedLength(wanted);
    if (mapped) {
      data = ::mremap(old, mapped, newMapped, MREMAP_MAYMOVE);
      if (data == MAP_FAILED) {
        data = nullptr;
      } else {
        (void)::madvise(data, newMapped, MADV_HUGEPAGE);
      }
    } else if ((data = MapBlock(newMapped)) != nullptr && FSize > 0) {
      std::memcpy(data, old, static_cast<std::size_t>(FSize));
    }
  } else if (mapped) {
    if ((data = std::malloc(wanted)) != nullptr && FSize > 0)
      std::memcpy(data, old, static_cast<std::size_t>(std::min<std::int64_t>(FSize, capacity)));
  } else {
    data = std::realloc(old, wanted);
  }
  if (!data) throw EStreamError(LoadResString(PxRtlConsts::SMemoryStreamError));
  // The old block is gone (realloc, mremap) or still to be freed (a copy was made).
  const bool moved = !(wanted >= kMappedBlock && mapped) && !(wanted < kMappedBlock && !mapped);
  // A block that was copied from is freed while the deleter still has its old length. One that
  // realloc or mremap took over is let go without a free, since its address may be the new
  // block's.
  if (moved) {
    FData.reset();
  } else {
    (void)FData.release();
  }
  FData.get_deleter().Mapped = newMapped;
  FData.reset(static_cast<std::uint8_t*>(data));
  FCapacity = newMapped ? static_cast<std::int64_t>(newMapped) : capacity;
}

void TMemoryStream::Reserve(std::int64_t capacity) {
  if (capacity <= FCapacity) return;
  // Doubling keeps many small writes from reallocating each time: at capacity 256, a need of 300
  // gives 512, and a need of 2,000 gives 2,000.
  std::int64_t grown = FCapacity < 256 ? 256 : FCapacity * 2;
  if (grown < capacity) grown = capacity;
  try {
    Reallocate(grown);
  } catch (const EStreamError&) {
    // The doubled size may be refused where the exact one still fits; when both are the same there
    // is nothing smaller to try.
    if (grown == capacity) throw;
    Reallocate(capacity);
  }
}

void TMemoryStream::SetCapacity(std::int64_t capacity) {
  if (capacity < FSize) capacity = FSize;
  if (capacity == FCapacity) return;
  // Freed here because realloc to zero bytes may return null, which Reallocate would take for a
  // lack of memory.
  if (capacity == 0) {
    FData.reset();
    FCapacity = 0;
    return;
  }
  Reallocate(capacity);
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || FPosition >= FSize) return 0;
  std::int64_t n = FSize - FPosition;
  if (n > count) n = count;
  std::memcpy(buffer, FData.get() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Checked by subtraction, since the sum itself could overflow after a seek far beyond the end.
  if (count > std::numeric_limits<std::int64_t>::max() - FPosition) RaiseWriteError();
  std::int64_t end = FPosition + count;
  if (end > FCapacity) Reserve(end);
  // With size 10 and position 15, bytes 10 to 14 are cleared first, so old content of the block
  // does not show in the gap.
  if (FPosition > FSize)
    std::memset(FData.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
  std::memcpy(FData.get() + FPosition, buffer, static_cast<std::size_t>(count));
  if (end > FSize) FSize = end;
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? FPosition
                                                         : FSize;
  std::int64_t target = 0;
  // Overflow stops at the largest position instead of wrapping, and a target below zero becomes 0.
  // The position may lie beyond the end, where Read gives 0 and Write fills the gap.
  if (__builtin_add_overflow(base, offset, &target))
    target = offset > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  if (target < 0) target = 0;
  FPosition = target;
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > FCapacity) Reserve(newSize);
  // Shrinking leaves the old bytes in the block, so growing again has to clear them.
  if (newSize > FSize)
    std::memset(FData.get() + FSize, 0, static_cast<std::size_t>(newSize - FSize));
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  FData.reset();
  FSize = FCapacity = FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  std::int64_t size = source.Size();
  // Sized before the address is taken, because growing may move the block.
  SetSize(size);
  FPosition = 0;
  if (size > 0) source.ReadBuffer(FData.get(), size);
}

void TMemoryStream::SaveToStream(TStream& dest) {
  if (FSize > 0) dest.WriteBuffer(FData.get(), FSize);
}

void TMemoryStream::LoadFromFile(std::string_view fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(std::string_view fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

// ---- TStringStream ----

TStringStream::TStringStream(std::string_view text) {
  WriteString(text);
  SetPosition(0);
}

std::string TStringStream::ReadString(std::int64_t count) {
  std::int64_t position = Position();
  std::int64_t left = Size() - position;
  if (count > left) count = left;
  if (count <= 0) return {};
  std::string out(reinterpret_cast<const char*>(Memory() + position),
                  static_cast<std::size_t>(count));
  SetPosition(position + count);
  return out;
}

// ---- THandleStream ----

TOwnedHandleStream::~TOwnedHandleStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t THandleStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::read(FHandle, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return n;
    // A signal that interrupts the call before any byte has moved is not an error, so the call is
    // repeated.
    if (errno != EINTR)
      throw EReadError(LoadResString(PxRtlConsts::SReadError) + ": " + SystemReason(errno));
  }
}

std::int64_t THandleStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ssize_t n = ::write(FHandle, buffer, static_cast<std::size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR)
      throw EWriteError(LoadResString(PxRtlConsts::SWriteError) + ": " + SystemReason(errno));
  }
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  // A pipe or socket fails here, unlike a memory stream, which clamps the position instead of
  // raising.
  off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (result < 0)
    throw EStreamError(LoadResString(PxRtlConsts::SSeekNotImplemented) + ": " +
                       SystemReason(errno));
  return result;
}

void THandleStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) newSize = 0;
  std::int64_t position = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EWriteError(LoadResString(PxRtlConsts::SWriteError) + ": " + SystemReason(errno));
  // ftruncate leaves the offset alone, and a later write beyond the new end would leave a gap.
  if (position > newSize) SetPosition(newSize);
}

std::int64_t THandleStream::Size() {
  struct stat info;
  // A regular file tells its size without moving the offset; anything else falls back on seeking.
  if (::fstat(FHandle, &info) == 0 && S_ISREG(info.st_mode)) return info.st_size;
  return TStream::Size();
}

// ---- TFileStream ----

TFileStream::TFileStream(std::string_view fileName, std::uint16_t mode, unsigned rights)
    : THandleStream(-1), FFileName(fileName) {
  int error = 0;
  if ((mode & fmCreate) == fmCreate) {
    FHandle = ::open(FFileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC,
                     static_cast<mode_t>(rights));
    // errno is saved at once, since loading the message may change it.
    error = errno;
    if (FHandle < 0)
      throw EFCreateError(PraxoFormat(LoadResString(PxRtlConsts::SFCreateErrorEx),
                                      {FFileName, SystemReason(error)}));
    return;
  }
  // The low two bits hold the access: fmOpenRead | fmShareDenyWrite is 0x20, which leaves 0 and
  // opens read-only.
  int access = mode & 3;
  int flags = access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  FHandle = ::open(FFileName.c_str(), flags | O_CLOEXEC);
  error = errno;
  if (FHandle < 0)
    throw EFOpenError(
        PraxoFormat(LoadResString(PxRtlConsts::SFOpenErrorEx), {FFileName, SystemReason(error)}));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace Praxo
