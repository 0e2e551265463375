/*
 * Adapts streams to byte arrays, opens files with different modes, and moves text, raw bytes and
 * lines between streams and memory. The base stream passes the classic pointer-based calls through
 * one scratch array to the PxRead, PxWrite, PxSeek and PxSetSize overrides, so one object must not
 * be used by two threads at once. Text helpers sit on the byte helpers: writing encodes first,
 * reading gathers the raw bytes first and decodes them in one go, so a multi-byte character is not
 * split between blocks.
 */
#include "system/PxStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "system/PxException.h"

namespace Praxo {

std::int64_t TPxBaseStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (FScratch.size() < std::size_t(count)) FScratch.resize(std::size_t(count));
  std::int64_t got = PxRead(FScratch, 0, count);
  // An override may report -1 or more than was asked; clamping makes these 0 and count, so the
  // copy stays within both buffers.
  got = std::clamp<std::int64_t>(got, 0, count);
  if (got > 0) std::memcpy(buffer, FScratch.data(), std::size_t(got));
  return got;
}

std::int64_t TPxBaseStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Resizes the scratch array to exactly count bytes, which is why Read checks its size again on
  // each call.
  FScratch.assign(static_cast<const std::uint8_t*>(buffer),
                  static_cast<const std::uint8_t*>(buffer) + count);
  return PxWrite(FScratch, 0, count);
}

std::int64_t TPxBaseStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  return PxSeek(offset, origin);
}

void TPxBaseStream::SetSize(std::int64_t newSize) {
  PxSetSize(newSize);
}

TPxReadFileExclusiveStream::TPxReadFileExclusiveStream(std::string_view fileName)
    : TFileStream(fileName, fmOpenRead | fmShareDenyWrite) {}

TPxReadFileNonExclusiveStream::TPxReadFileNonExclusiveStream(std::string_view fileName)
    : TFileStream(fileName, fmOpenRead | fmShareDenyNone) {}

TPxFileCreateStream::TPxFileCreateStream(std::string_view fileName)
    : TFileStream(fileName, fmCreate) {}

TPxAppendFileStream::TPxAppendFileStream(std::string_view fileName)
    : THandleStream(-1), FFileName(fileName) {
  // The descriptor is not in append mode: the end is sought once below, and a later Seek can move
  // the write position.
  FHandle = ::open(FFileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (FHandle < 0)
    throw EFOpenError("Cannot open file \"" + FFileName + "\". " + SysErrorMessage(errno));
  if (::lseek(FHandle, 0, SEEK_END) < 0) {
    // A constructor that throws does not run its own destructor, so the descriptor is closed here.
    // The error is saved first because close may change errno.
    int error = errno;
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file \"" + FFileName + "\". " + SysErrorMessage(error));
  }
}

TPxAppendFileStream::~TPxAppendFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TPxSizeCountingStream::Write(const void*, std::int64_t count) {
  if (count <= 0) return 0;
  FPosition += count;
  // Overwriting does not add to the size: with size 100 and position 40, writing 30 bytes moves to
  // 70 and leaves 100.
  FSize = std::max(FSize, FPosition);
  return count;
}

std::int64_t TPxSizeCountingStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                      : origin == TSeekOrigin::soCurrent ? FPosition
                                                         : FSize;
  // Positions before the start become 0. Going past the end is allowed, and the size follows only
  // at the next write.
  FPosition = std::max<std::int64_t>(0, base + offset);
  return FPosition;
}

bool PxStreamIsSeekable(TStream& stream) noexcept {
  try {
    // Moving by 0 from the current position tests the stream without disturbing it.
    stream.Seek(0, TSeekOrigin::soCurrent);
    return true;
  } catch (...) {
    // A stream that cannot tell its position raises whatever it raises: not seekable.
    return false;
  }
}

void WriteStringToStream(TStream& stream, std::string_view text, IPxTextEncoding encoding) {
  if (text.empty()) return;
  TPxBytes bytes = ToBytes(text, std::move(encoding));
  stream.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));
}

std::int64_t ReadTPxBytesFromStream(TStream& stream, TPxBytes& bytes, std::int64_t count,
                                    std::size_t index) {
  if (bytes.size() < index) bytes.resize(index);
  if (count == 0) {
    bytes.resize(index);
    return 0;
  }
  if (count > 0) {
    // Read the count asked for, but grow the buffer only as data arrives so that a huge count
    // from outside cannot allocate more than the stream holds.
    std::int64_t done = 0;
    while (done < count) {
      std::int64_t chunk = std::min<std::int64_t>(count - done, 65536);
      bytes.resize(index + std::size_t(done + chunk));
      // The address is worked out anew each time because resize may move the storage. A short read
      // just continues: for count 100000, a first read of 1000 leaves 99000, so 65536 are asked
      // for next.
      std::int64_t got = stream.Read(bytes.data() + index + done, chunk);
      if (got <= 0) break;
      done += got;
    }
    bytes.resize(index + std::size_t(done));
    return done;
  }
  // Everything left.
  std::int64_t done = 0;
  for (;;) {
    bytes.resize(index + std::size_t(done) + 65536);
    std::int64_t got = stream.Read(bytes.data() + index + done, 65536);
    if (got <= 0) break;
    done += got;
  }
  bytes.resize(index + std::size_t(done));
  return done;
}

void WriteTPxBytesToStream(TStream& stream, const TPxBytes& bytes, std::int64_t count,
                           std::size_t index) {
  // Also keeps the subtraction below from wrapping around. With 10 bytes, index 4 and count 20,
  // the 6 that exist are written.
  if (index >= bytes.size()) return;
  std::size_t n = bytes.size() - index;
  if (count >= 0) n = std::min(n, std::size_t(count));
  if (n > 0) stream.WriteBuffer(bytes.data() + index, std::int64_t(n));
}

std::string ReadStringFromStream(TStream& stream, std::int64_t size, IPxTextEncoding encoding) {
  TPxBytes bytes;
  ReadTPxBytesFromStream(stream, bytes, size < 0 ? -1 : size);
  return BytesToString(bytes, std::move(encoding));
}

bool ReadLnFromStream(TStream& stream, std::string& line, std::int64_t maxLineLength,
                      IPxTextEncoding encoding) {
  line.clear();
  const std::size_t limit = maxLineLength > 0 ? std::size_t(maxLineLength) : npos;
  TPxBytes bytes;
  bool gotAny = false;
  bool ended = false;  // a line break was met

  std::int64_t start = 0;
  bool seekable = true;
  try {
    start = stream.Seek(0, TSeekOrigin::soCurrent);
  } catch (...) {
    seekable = false;  // as in PxStreamIsSeekable: any failure means not seekable
  }

  if (seekable) {
    // Short lines are the rule: read a small block first and larger ones while no line break
    // turns up, so that little is read past the line and set back.
    std::uint8_t block[16384];
    // Doubles after each block without a line break, from 256 up to the 16384 bytes of block.
    std::size_t want = 256;
    std::int64_t consumed = 0;
    while (!ended && bytes.size() < limit) {
      std::int64_t got = stream.Read(block, std::int64_t(want));
      if (got <= 0) break;
      want = std::min(want * 2, sizeof block);
      gotAny = true;
      std::size_t n = std::size_t(got);
      std::size_t take = n;
      const void* lf = std::memchr(block, '\n', n);
      if (lf) {
        take = std::size_t(static_cast<const std::uint8_t*>(lf) - block);
        ended = true;
      }
      // Keep the bytes of the line within the limit; the line break counts as consumed.
      std::size_t room = limit - bytes.size();
      // The line exceeds the limit, so any break found lies beyond the cut and is left for a later
      // call. With limit 5, "abcdefgh" yields "abcde" and the stream resumes at "f".
      if (take > room) {
        take = room;
        ended = false;
        bytes.insert(bytes.end(), block, block + take);
        consumed += std::int64_t(take);
        break;
      }
      bytes.insert(bytes.end(), block, block + take);
      consumed += std::int64_t(take) + (ended ? 1 : 0);
    }
    // From start 100, a block "ab", CR, LF, "cd" has its LF at index 3: three bytes are kept, four
    // consumed, and the stream is set to 104.
    stream.Seek(start + consumed, TSeekOrigin::soBeginning);
  } else {
    std::uint8_t b;
    while (bytes.size() < limit && stream.Read(&b, 1) == 1) {
      gotAny = true;
      if (b == '\n') {
        ended = true;
        break;
      }
      bytes.push_back(b);
    }
  }
  // An empty line still counts as read, so it returns true with empty text.
  if (!gotAny) return false;
  // A CR is dropped only before a LF that was met; one at a cut or at the end of the stream stays
  // in the line.
  if (ended && !bytes.empty() && bytes.back() == '\r') bytes.pop_back();
  line = BytesToString(bytes, std::move(encoding));
  return true;
}

// Gives empty text both for an empty line and at the end of the stream; callers that must tell
// them apart need the bool form.
std::string ReadLnFromStream(TStream& stream, std::int64_t maxLineLength,
                             IPxTextEncoding encoding) {
  std::string line;
  ReadLnFromStream(stream, line, maxLineLength, std::move(encoding));
  return line;
}

}  // namespace Praxo
