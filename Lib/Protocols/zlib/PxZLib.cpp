/*
 * Compresses and decompresses through zlib in three forms: buffer to buffer, stream to stream, and
 * stream classes that convert while being written or read. The whole-stream routines end in
 * InflateStreams or DeflateStreams, where a TInputReader feeds the z_stream and a TOutputWriter
 * drains it. ProbeType tells zlib, gzip and raw data apart by letting inflate parse a header.
 * Negative zlib codes become exceptions in CCheck and DCheck, so the inflate loops look at
 * Z_BUF_ERROR first, which may only mean that more input or room is needed. Compressed output is
 * complete only after the finishing calls, which write the last block and the trailer.
 */
#include "Protocols/zlib/PxZLib.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "Protocols/zlib/PxZLibConst.h"
#include "rtl/PxFormat.h"
#include "system/PxException.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

using namespace PxZLibHeaders;

// Size of the working buffers, and the least room a direct writer offers zlib after Prepare.
constexpr std::size_t Piece = 65536;
// The most handed to zlib in one call (its counts are 32-bit).
constexpr std::size_t MaxFeed = std::size_t(1) << 30;

// Hands zlib the next piece of a buffer once it consumed the last one.
void FeedInput(z_stream& z, const Bytef*& in, std::size_t& left) {
  // left counts bytes not yet handed over, not bytes not yet consumed, so it can be 0 while
  // avail_in is still positive. An input of 2.5 GiB goes over as 1 GiB, 1 GiB and 0.5 GiB.
  if (z.avail_in != 0 || left == 0) return;
  const std::size_t n = std::min(left, MaxFeed);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(n);
  in += n;
  left -= n;
}

// Doubles a full output buffer and points zlib at its new room.
void GrowOutput(z_stream& z, TPxBytes& outBuf) {
  if (z.avail_out != 0) return;
  // The offset is taken before the resize, which may move the block and leave next_out dangling. A
  // full 256-byte buffer becomes 512 bytes with next_out at offset 256 and 256 bytes of room.
  const std::size_t produced = std::size_t(z.next_out - outBuf.data());
  outBuf.resize(outBuf.size() * 2);
  z.next_out = outBuf.data() + produced;
  z.avail_out = static_cast<uInt>(std::min(outBuf.size() - produced, MaxFeed));
}

// Cuts a buffer routine's output to what zlib produced.
void KeepOutput(const z_stream& z, TPxBytes& outBuf, std::size_t& outBytes) {
  // Measured by pointer because total_out is a uLong, which has only 32 bits on some platforms.
  outBytes = std::size_t(z.next_out - outBuf.data());
  outBuf.resize(outBytes);
  outBuf.shrink_to_fit();
}

// Leaves nothing of a buffer routine's output after a failure.
void DropOutput(TPxBytes& outBuf, std::size_t& outBytes) {
  outBuf.clear();
  outBuf.shrink_to_fit();
  outBytes = 0;
}

std::string ZLibErrorText(int code) {
  return PraxoFormat(LoadResString(PxZLibConst::sZLibError), {code});
}

[[noreturn]] void RaiseDecompression(int code) {
  throw EDecompressionError(ZLibErrorText(code), code);
}

// The input ended before the compressed stream did.
[[noreturn]] void RaiseTruncated() {
  throw EDecompressionError(LoadResString(PxZLibConst::sTruncated), Z_BUF_ERROR);
}

// Reads compressed or plain input for zlib: a memory stream is used in place from its position
// (and moved to its end), any other stream is read in pieces. GiveBack moves the stream back by
// what zlib did not consume.
class TInputReader {
 public:
  explicit TInputReader(TStream& stream) : FStream(stream) {
    FMemory = dynamic_cast<TMemoryStream*>(&stream);
    if (FMemory != nullptr) {
      std::int64_t position = FMemory->Position();
      std::int64_t size = FMemory->Size();
      if (position < size) {
        // FData points into the stream's own block, so that block must not be reallocated while
        // the reader is in use.
        FData = FMemory->Memory() + position;
        FLeft = static_cast<std::size_t>(size - position);
      }
      // Moving to the end first lets GiveBack use one relative seek. From position 100 in a
      // 1000-byte stream FLeft is 900; if zlib leaves 50 bytes, the seek of -50 ends at 950.
      FMemory->Seek(0, TSeekOrigin::soEnd);
    } else {
      FBuffer.resize(Piece);
    }
  }

  // Hands the next piece to the record (with at least minimum bytes when the stream has them);
  // false when the input has ended.
  bool Next(z_stream& z, std::size_t minimum = 1) {
    // Call this only when avail_in is 0, since the buffered branch overwrites the bytes next_in
    // points to. The memory branch can ignore minimum because it hands over all that is left, up
    // to MaxFeed.
    if (FMemory != nullptr) {
      if (FLeft == 0) return false;
      std::size_t n = std::min(FLeft, MaxFeed);
      z.next_in = const_cast<Bytef*>(FData);
      z.avail_in = static_cast<uInt>(n);
      FData += n;
      FLeft -= n;
      return true;
    }
    std::size_t got = 0;
    // One read may return fewer bytes than asked, so reads repeat until minimum is reached or the
    // stream ends. With minimum 1 a single successful read is enough.
    while (got < minimum) {
      std::int64_t n = FStream.Read(FBuffer.data() + got, std::int64_t(Piece - got));
      if (n <= 0) break;
      got += std::size_t(n);
    }
    z.next_in = FBuffer.data();
    z.avail_in = static_cast<uInt>(got);
    return got > 0;
  }

  // Moves the stream back by the input not consumed. A stream that cannot be positioned keeps
  // its position (what was read past the compressed data is then gone).
  void GiveBack(const z_stream& z) {
    // avail_in is the unused part of the current piece and FLeft the part never handed over. FLeft
    // stays 0 for a stream read in pieces.
    std::int64_t unused = std::int64_t(z.avail_in) + std::int64_t(FLeft);
    if (unused <= 0) return;
    if (FMemory != nullptr) {
      FMemory->Seek(-unused, TSeekOrigin::soCurrent);
      return;
    }
    try {
      FStream.Seek(-unused, TSeekOrigin::soCurrent);
    } catch (const Exception&) {
    }
  }

 private:
  TStream& FStream;
  TMemoryStream* FMemory = nullptr;
  const std::uint8_t* FData = nullptr;
  std::size_t FLeft = 0;
  TPxBytes FBuffer;
};

// Where deflate or inflate output goes: through a buffer written to the stream, or (direct) into
// a memory stream's own block.
class TOutputWriter {
 public:
  TOutputWriter(TStream& stream, bool direct) : FStream(stream) {
    // A direct request for anything but a memory stream falls back to the buffer, so callers need
    // not check the type of the destination.
    FMemory = direct ? dynamic_cast<TMemoryStream*>(&stream) : nullptr;
    if (FMemory != nullptr) {
      FPosition = FMemory->Position();
      FOriginalSize = FMemory->Size();
    } else {
      FBuffer.resize(Piece);
    }
  }

  // Gives the record an empty output area.
  void Prepare(z_stream& z) {
    if (FMemory == nullptr) {
      z.next_out = FBuffer.data();
      z.avail_out = static_cast<uInt>(Piece);
      return;
    }
    std::int64_t room = FMemory->Size() - FPosition;
    if (room < std::int64_t(Piece)) {
      // Grows by the spare capacity when that exceeds a piece, which uses memory already
      // allocated. With position and size 100 and capacity 200,000, room is 0, grow is 199,900 and
      // the new size is 200,000. An empty stream without capacity gets 65,536 bytes.
      std::int64_t grow = std::max<std::int64_t>(Piece, FMemory->Capacity() - FMemory->Size());
      FMemory->SetSize(FPosition + std::max<std::int64_t>(room, 0) + grow);
      room = FMemory->Size() - FPosition;
    }
    // Fetched again on each call because SetSize may have moved the block.
    FArea = FMemory->Memory() + FPosition;
    z.next_out = FArea;
    z.avail_out = static_cast<uInt>(std::min<std::int64_t>(room, std::int64_t(MaxFeed)));
  }

  // Takes what the record produced into its area and prepares a new one.
  void Flush(z_stream& z) {
    if (FMemory == nullptr) {
      std::size_t n = Piece - z.avail_out;
      if (n > 0) FStream.WriteBuffer(FBuffer.data(), std::int64_t(n));
    } else {
      // In direct mode the bytes are already in place, so only the position advances. The stream's
      // size includes unwritten room until Done cuts it, which is why Done must come last.
      FPosition += z.next_out - FArea;
    }
    Prepare(z);
  }

  // Cuts a memory stream to what was written (never below the size it had) and leaves it after
  // the output.
  void Done(z_stream& z) {
    Flush(z);
    if (FMemory != nullptr) {
      // Overwriting the middle of a stream keeps its tail: 300 bytes written at position 200 of a
      // 1000-byte stream leave the size at 1000 and the position at 500.
      FMemory->SetSize(std::max(FPosition, FOriginalSize));
      FMemory->Seek(FPosition, TSeekOrigin::soBeginning);
    }
  }

 private:
  TStream& FStream;
  TMemoryStream* FMemory = nullptr;
  std::int64_t FPosition = 0;
  std::int64_t FOriginalSize = 0;
  std::uint8_t* FArea = nullptr;
  TPxBytes FBuffer;
};

// Tries the zlib and then the gzip header with a window of windowBits bits (see GetStreamType).
TZStreamType ProbeType(const void* buffer, std::size_t size, TGZHeaderRec* gzHeader,
                       std::size_t& headerSize, int windowBits) {
  headerSize = 0;
  const TZStreamType types[] = {TZStreamType::zsZLib, TZStreamType::zsGZip};
  for (TZStreamType type : types) {
    z_stream z{};
    Bytef scratch[1];
    // Adding 16 makes zlib accept a gzip header only, so 15 becomes 31. A zlib header that asks
    // for a larger window than windowBits fails the probe.
    int bits = type == TZStreamType::zsZLib ? windowBits : windowBits + 16;
    if (PxZLibHeaders::inflateInit2(&z, bits) != Z_OK) continue;
    TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Inflate);
    if (type == TZStreamType::zsGZip && gzHeader != nullptr) ::inflateGetHeader(&z, gzHeader);
    z.next_in = static_cast<Bytef*>(const_cast<void*>(buffer));
    z.avail_in = static_cast<uInt>(std::min(size, MaxFeed));
    // inflate rejects a null next_out even when avail_out is 0, hence the one-byte scratch area
    // that is never written.
    z.next_out = scratch;
    z.avail_out = 0;
    // Z_BLOCK stops inflate right after the header, before any block is decoded. A header cut
    // short but valid so far also gives Z_OK with all input consumed, so a headerSize equal to
    // size means the header may go on. Empty input gives Z_BUF_ERROR for both types and ends as
    // zsRaw.
    int ret = ::inflate(&z, Z_BLOCK);
    std::size_t consumed = std::min(size, MaxFeed) - z.avail_in;
    end.End();
    // Z_NEED_DICT still proves a zlib header, one that names a preset dictionary. The decoding
    // loops later refuse such data.
    if (ret == Z_OK || (ret == Z_NEED_DICT && type == TZStreamType::zsZLib)) {
      headerSize = consumed;
      return type;
    }
  }
  return TZStreamType::zsRaw;
}

// Inflates inStream into outStream. probeBits > 0: detect a zlib or gzip header with a window
// of probeBits bits, else raw data; probeBits 0: windowBits as given.
void InflateStreams(TStream& inStream, TStream& outStream, int windowBits, int probeBits) {
  TInputReader reader(inStream);
  z_stream z{};
  // Two bytes are requested because the first two decide between the containers. The same piece is
  // probed and then decoded, so the input need not be seekable. With no input at all the probe
  // says raw and the loop below raises the truncation error.
  bool ended = !reader.Next(z, 2);
  if (probeBits > 0) {
    std::size_t headerSize = 0;
    switch (ProbeType(z.next_in, ended ? 0 : z.avail_in, nullptr, headerSize, probeBits)) {
      case TZStreamType::zsZLib:
        windowBits = probeBits;
        break;
      case TZStreamType::zsGZip:
        windowBits = probeBits + 16;
        break;
      case TZStreamType::zsRaw:
        windowBits = -probeBits;
        break;
    }
  }
  // Keep the piece's input while zlib initialises (it clears nothing but the counters).
  Bytef* firstIn = z.next_in;
  uInt firstCount = z.avail_in;
  PxZLib::DCheck(PxZLibHeaders::inflateInit2(&z, windowBits));
  TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Inflate);
  z.next_in = firstIn;
  z.avail_in = firstCount;

  TOutputWriter writer(outStream, false);
  writer.Prepare(z);
  for (;;) {
    if (z.avail_in == 0 && !ended) ended = !reader.Next(z);
    int ret = ::inflate(&z, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) break;
    // Z_NEED_DICT is positive and would pass DCheck, so it is turned into a data error here.
    if (ret == Z_NEED_DICT) RaiseDecompression(Z_DATA_ERROR);
    if (ret == Z_BUF_ERROR) {
      // No progress: with room to write, the input ended before the compressed data did.
      if (z.avail_out != 0 && z.avail_in == 0 && ended) RaiseTruncated();
    } else {
      PxZLib::DCheck(ret);
    }
    // Output flushed before a later failure stays in outStream; nothing here takes it back.
    if (z.avail_out == 0) writer.Flush(z);
  }
  writer.Done(z);
  // Returns bytes read beyond the trailer, so data that follows the compressed stream can be read
  // next from inStream.
  reader.GiveBack(z);
}

// Deflates inStream into outStream with explicit parameters.
void DeflateStreams(TStream& inStream, TStream& outStream, int level, int windowBits, int memLevel,
                    int strategy, bool direct) {
  z_stream z{};
  PxZLib::CCheck(
      PxZLibHeaders::deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy));
  TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Deflate);

  // Created only after deflateInit2 succeeded, because the constructor already moves a memory
  // stream to its end. Rejected parameters thus leave the input where it was.
  TInputReader reader(inStream);
  TOutputWriter writer(outStream, direct);
  writer.Prepare(z);
  while (reader.Next(z)) {
    while (z.avail_in > 0) {
      // Flushing before the call gives deflate both input and room, so it can make progress and
      // CCheck does not meet Z_BUF_ERROR.
      if (z.avail_out == 0) writer.Flush(z);
      PxZLib::CCheck(::deflate(&z, Z_NO_FLUSH));
    }
  }
  // deflate returns Z_OK while it still holds output that did not fit, so Z_FINISH is repeated
  // with fresh room until Z_STREAM_END. Empty input skips the loop above and still gets a
  // complete, empty container here.
  for (;;) {
    if (z.avail_out == 0) writer.Flush(z);
    int ret = ::deflate(&z, Z_FINISH);
    if (ret == Z_STREAM_END) break;
    PxZLib::CCheck(ret);
  }
  writer.Done(z);
  reader.GiveBack(z);
  PxZLib::CCheck(end.End());
}

}  // namespace

// ---- PxZLib routines ----

namespace PxZLib {

// Only negative codes raise. Z_STREAM_END (1) and Z_NEED_DICT (2) are returned like Z_OK, and the
// caller has to tell them apart.
int CCheck(int code) {
  if (code < 0) throw ECompressionError(ZLibErrorText(code), code);
  return code;
}

int DCheck(int code) {
  if (code < 0) RaiseDecompression(code);
  return code;
}

int ZLevelOf(TCompressionLevel level) noexcept {
  switch (level) {
    case TCompressionLevel::clNone:
      return Z_NO_COMPRESSION;
    case TCompressionLevel::clFastest:
      return Z_BEST_SPEED;
    case TCompressionLevel::clDefault:
      return Z_DEFAULT_COMPRESSION;
    case TCompressionLevel::clMax:
      // Falls to the return after the switch, which also catches values outside the enumeration.
      break;
  }
  return Z_BEST_COMPRESSION;
}

void CompressBuf(const void* inBuf, std::size_t inBytes, TPxBytes& outBuf, std::size_t& outBytes) {
  outBuf.clear();
  outBytes = 0;
  z_stream z{};
  CCheck(PxZLibHeaders::deflateInit(&z, Z_BEST_COMPRESSION));
  TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Deflate);
  try {
    // Start from zlib's bound (one finishing call then suffices) and double when short.
    std::size_t first = inBytes <= MaxFeed ? ::deflateBound(&z, uLong(inBytes)) : inBytes;
    // At least 256 bytes, so that GrowOutput never has to double a size of 0.
    outBuf.resize(std::max<std::size_t>(first, 256));
    const Bytef* in = static_cast<const Bytef*>(inBuf);
    std::size_t left = inBytes;
    z.next_out = outBuf.data();
    z.avail_out = static_cast<uInt>(std::min(outBuf.size(), MaxFeed));
    for (;;) {
      FeedInput(z, in, left);
      GrowOutput(z, outBuf);
      // Z_FINISH starts once the last piece has been handed over, even if zlib has not consumed
      // it. left never rises again, so the flush mode does not switch back, which zlib requires.
      // Empty input finishes at once and gives an 8-byte zlib stream.
      int ret = ::deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      if (ret == Z_STREAM_END) break;
      // Z_BUF_ERROR is no failure here: the next round supplies input or doubles the output.
      if (ret != Z_BUF_ERROR) CCheck(ret);
    }
    KeepOutput(z, outBuf, outBytes);
    // Kept inside the try block, so a failure while ending also leaves outBuf empty and outBytes
    // 0.
    CCheck(end.End());
  } catch (...) {
    DropOutput(outBuf, outBytes);
    throw;
  }
}

void DecompressBuf(const void* inBuf, std::size_t inBytes, std::size_t outEstimate,
                   TPxBytes& outBuf, std::size_t& outBytes) {
  outBuf.clear();
  outBytes = 0;
  z_stream z{};
  DCheck(PxZLibHeaders::inflateInit(&z));
  TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Inflate);
  try {
    std::size_t first = outEstimate;
    // The guess rounds the input up to a multiple of 256 and takes four times that: 1000 bytes
    // become 1024 and then 4096. Empty input gets 256. A wrong guess or estimate costs only memory
    // or further doubling.
    if (first == 0) first = std::max<std::size_t>((inBytes + 255) / 256 * 256 * 4, 256);
    outBuf.resize(first);
    const Bytef* in = static_cast<const Bytef*>(inBuf);
    std::size_t left = inBytes;
    z.next_out = outBuf.data();
    z.avail_out = static_cast<uInt>(std::min(outBuf.size(), MaxFeed));
    for (;;) {
      FeedInput(z, in, left);
      GrowOutput(z, outBuf);
      int ret = ::inflate(&z, Z_NO_FLUSH);
      if (ret == Z_STREAM_END) break;
      if (ret == Z_NEED_DICT) RaiseDecompression(Z_DATA_ERROR);
      if (ret == Z_BUF_ERROR) {
        // All three conditions are needed: with the output full or input still waiting, the next
        // round can go on. Only free room and no input left prove that the data was cut.
        if (z.avail_out != 0 && z.avail_in == 0 && left == 0) RaiseTruncated();
      } else {
        DCheck(ret);
      }
    }
    // Reached only at Z_STREAM_END, when inflate has verified the Adler-32. Bytes of inBuf after
    // the trailer are ignored.
    KeepOutput(z, outBuf, outBytes);
    DCheck(end.End());
  } catch (...) {
    DropOutput(outBuf, outBytes);
    throw;
  }
}

std::size_t DecompressToUserBuf(const void* inBuf, std::size_t inBytes, void* outBuf,
                                std::size_t bufSize) {
  z_stream z{};
  DCheck(PxZLibHeaders::inflateInit(&z));
  TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Inflate);
  const Bytef* in = static_cast<const Bytef*>(inBuf);
  std::size_t left = inBytes;
  Bytef* out = static_cast<Bytef*>(outBuf);
  std::size_t room = bufSize;
  for (;;) {
    FeedInput(z, in, left);
    // Hands out the caller's buffer in parts of at most MaxFeed. room counts what has not been
    // offered yet, so the buffer is full only when room and avail_out are both 0.
    if (z.avail_out == 0 && room > 0) {
      std::size_t n = std::min(room, MaxFeed);
      z.next_out = out;
      z.avail_out = static_cast<uInt>(n);
      out += n;
      room -= n;
    }
    int ret = ::inflate(&z, left == 0 && room == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (ret == Z_STREAM_END) break;
    if (ret == Z_NEED_DICT) RaiseDecompression(Z_DATA_ERROR);
    if (ret == Z_OK || ret == Z_BUF_ERROR) {
      // The full buffer is tested before the end of input, so data that is cut just as it fills
      // the buffer is reported as a buffer problem. The type is EZlibError itself, which a handler
      // for EDecompressionError does not catch. Bytes already written stay in outBuf.
      if (z.avail_out == 0 && room == 0)
        throw EZlibError(LoadResString(PxZLibConst::sTargetBufferTooSmall), Z_BUF_ERROR);
      if (ret == Z_BUF_ERROR && z.avail_in == 0 && left == 0) RaiseTruncated();
      continue;
    }
    DCheck(ret);
  }
  return std::size_t(z.total_out);
}

TZStreamType GetStreamType(const void* buffer, std::size_t size, TGZHeaderRec* gzHeader,
                           std::size_t& headerSize) {
  return ProbeType(buffer, size, gzHeader, headerSize, MAX_WBITS);
}

TZStreamType GetStreamType(TStream& stream, TGZHeaderRec* gzHeader, std::size_t& headerSize) {
  headerSize = 0;
  // A memory stream is probed in place, so its position never moves. A position at or past the end
  // counts as empty input.
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    std::int64_t position = memory->Position();
    std::int64_t size = memory->Size();
    if (position >= size) return ProbeType(nullptr, 0, gzHeader, headerSize, MAX_WBITS);
    return ProbeType(memory->Memory() + position, std::size_t(size - position), gzHeader,
                     headerSize, MAX_WBITS);
  }
  // Read in steps of 20 bytes until the header ends inside what was read, the stream ends or
  // the data is plainly not a zlib or gzip header; then put the stream back.
  constexpr std::int64_t Step = 20;
  TPxBytes data;
  TZStreamType type = TZStreamType::zsRaw;
  for (;;) {
    std::size_t had = data.size();
    data.resize(had + Step);
    std::int64_t n = stream.Read(data.data() + had, Step);
    if (n < 0) n = 0;
    data.resize(had + std::size_t(n));
    // Each round probes from the first byte again with all data so far. A gzip header with only a
    // 30-character name takes 10 + 31 = 41 bytes: the probes of 20 and 40 bytes consume
    // everything, and the third, with 60, stops at 41 and ends the loop.
    type = ProbeType(data.data(), data.size(), gzHeader, headerSize, MAX_WBITS);
    if (n < Step || type == TZStreamType::zsRaw || headerSize < data.size()) break;
    // A gzip header may carry up to 64 KiB of extra field and any length of name and comment.
    if (data.size() > (std::size_t(1) << 24)) break;
  }
  // Undoes the reads with a relative seek, so a non-empty stream that is not a memory stream has
  // to be seekable.
  if (!data.empty()) stream.Seek(-std::int64_t(data.size()), TSeekOrigin::soCurrent);
  return type;
}

void DecompressStream(TStream& inStream, TStream& outStream) {
  // The window bits of 0 are a placeholder: a positive probeBits makes InflateStreams replace them
  // with the detected setting.
  InflateStreams(inStream, outStream, 0, MAX_WBITS);
}

void PraxoDecompressStream(TStream& inStream, TStream& outStream, int windowBits) {
  // For example, 47 detects the container with a 15-bit window, while 15 and -15 both mean raw
  // deflate with that window. 31 is refused with Z_STREAM_ERROR, as it is neither above 32 nor
  // within 8 to 15.
  if (windowBits > 32) {
    InflateStreams(inStream, outStream, 0, windowBits - 32);
    return;
  }
  int bits = windowBits < 0 ? -windowBits : windowBits;
  if (bits < 8 || bits > MAX_WBITS) RaiseDecompression(Z_STREAM_ERROR);
  InflateStreams(inStream, outStream, -bits, 0);
}

void PraxoCompressStream(TStream& inStream, TStream& outStream, TPxCompressionLevel level,
                         int windowBits, int memLevel, int strategy) {
  DeflateStreams(inStream, outStream, level, windowBits, memLevel, strategy, true);
}

void CompressStream(TStream& inStream, TStream& outStream, TCompressionLevel level,
                    TZStreamType streamType) {
  DeflateStreams(inStream, outStream, ZLevelOf(level), PxZLibHeaders::WindowBitsOf(streamType),
                 MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY, false);
}

void CompressStreamEx(TStream& inStream, TStream& outStream, TCompressionLevel level,
                      TZStreamType streamType) {
  DeflateStreams(inStream, outStream, ZLevelOf(level), PxZLibHeaders::WindowBitsOf(streamType),
                 MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY, true);
}

TPxBytes CompressString(std::string_view text, TCompressionLevel level, TZStreamType streamType) {
  TStringStream in(text);
  TMemoryStream out;
  CompressStream(in, out, level, streamType);
  const std::uint8_t* data = out.Memory();
  // out started empty, so after the cut in Done its size is exactly the compressed length.
  return TPxBytes(data, data + out.Size());
}

}  // namespace PxZLib

// ---- TPxInflatingWriteStream ----

TPxInflatingWriteStream::TPxInflatingWriteStream(TStream& target, TContainer container)
    : FTarget(target), FContainer(container) {}

TPxInflatingWriteStream::~TPxInflatingWriteStream() {
  // Without Start the record was never initialised and there is nothing to free. Finish is not
  // called here, so a missing end goes unreported unless the owner calls it.
  if (FStarted) ::inflateEnd(&FZ);
}

std::int64_t TPxInflatingWriteStream::Read(void*, std::int64_t) {
  throw EStreamError("An inflating write stream cannot be read");
}

std::int64_t TPxInflatingWriteStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Permits only the query for the position: a zero offset from the current position or from the
  // end, which coincide for a write-only stream.
  if (offset != 0 || origin == TSeekOrigin::soBeginning)
    throw EStreamError("An inflating write stream cannot be positioned");
  return FTaken;
}

std::int64_t TPxInflatingWriteStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Counted before inflating, so bytes dropped after the end of the compressed data count as well.
  FTaken += count;
  const auto* data = static_cast<const std::uint8_t*>(buffer);
  const auto size = static_cast<std::size_t>(count);
  if (FStarted) {
    Inflate(data, size);
    return count;
  }
  // A one-byte first write is held back; the next byte starts inflation with both. Later writes go
  // straight to Inflate.
  FHead.insert(FHead.end(), data, data + size);
  if (FHead.size() >= 2) {
    Start();
    TPxBytes head;
    // The swap empties FHead while the local copy keeps the bytes alive for Inflate.
    head.swap(FHead);
    Inflate(head.data(), head.size());
  }
  return count;
}

void TPxInflatingWriteStream::Start() {
  int windowBits = MAX_WBITS + 16;
  if (FContainer == TContainer::kGZip) {
    // The size test matters when Finish starts the stream with fewer than two bytes, as Write
    // waits for two.
    if (FHead.size() < 2 || FHead[0] != 0x1F || FHead[1] != 0x8B) RaiseDecompression(Z_DATA_ERROR);
  } else {
    std::size_t headerSize = 0;
    // Two bytes can settle this: a zlib header read as a big-endian number must be divisible by
    // 31. Hex 78 9C is 30,876 = 31 * 996 and passes; the gzip mark 1F 8B is 8075 and leaves a
    // remainder of 15.
    switch (ProbeType(FHead.data(), FHead.size(), nullptr, headerSize, MAX_WBITS)) {
      case TZStreamType::zsZLib:
        windowBits = MAX_WBITS;
        break;
      case TZStreamType::zsGZip:
        break;
      case TZStreamType::zsRaw:
        windowBits = -MAX_WBITS;
        break;
    }
  }
  PxZLib::DCheck(PxZLibHeaders::inflateInit2(&FZ, windowBits));
  FStarted = true;
  FOut.resize(Piece);
}

void TPxInflatingWriteStream::Inflate(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !FEnded) {
    const std::size_t feed = std::min(size, MaxFeed);
    FZ.next_in = const_cast<Bytef*>(data);
    FZ.avail_in = static_cast<uInt>(feed);
    do {
      FZ.next_out = FOut.data();
      FZ.avail_out = static_cast<uInt>(FOut.size());
      const int ret = ::inflate(&FZ, Z_NO_FLUSH);
      const std::size_t produced = FOut.size() - FZ.avail_out;
      // Written before the result code is examined, so bytes decoded ahead of a corruption still
      // reach the target.
      if (produced > 0) FTarget.WriteBuffer(FOut.data(), static_cast<std::int64_t>(produced));
      if (ret == Z_STREAM_END) {
        FEnded = true;
        break;
      }
      if (ret == Z_NEED_DICT) RaiseDecompression(Z_DATA_ERROR);
      // Also ends the case where output fills FOut exactly: with 65,536 bytes produced avail_out
      // is 0, the loop runs once more, and that call reports no progress.
      if (ret == Z_BUF_ERROR) break;  // no progress possible: all input taken, output flushed
      PxZLib::DCheck(ret);
    } while (FZ.avail_out == 0 || FZ.avail_in > 0);
    data += feed;
    size -= feed;
  }
}

void TPxInflatingWriteStream::Finish() {
  // Fewer than two bytes arrived. kGZip raises a data error in Start; with kAny and no bytes, raw
  // is assumed and the check below raises the truncation error.
  if (!FStarted) {
    Start();
    TPxBytes head;
    head.swap(FHead);
    Inflate(head.data(), head.size());
  }
  if (!FEnded) RaiseTruncated();
}

// ---- TCustomZlibStream ----

TCustomZlibStream::TCustomZlibStream(TStream& strm) : FStrm(strm), FBuffer(BufferSize) {
  FStrmSeekable = PxStreamIsSeekable(strm);
  // For a source that cannot seek, FStrmPos starts at 0 and merely counts the bytes exchanged.
  if (FStrmSeekable) FStrmPos = strm.Position();
}

TCustomZlibStream::~TCustomZlibStream() = default;

void TCustomZlibStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

void TCustomZlibStream::RestoreStrmPos() {
  // Allows other code to move the wrapped stream between calls. It works only while each transfer
  // also updates FStrmPos.
  if (FStrmSeekable && FStrm.Position() != FStrmPos) FStrm.Seek(FStrmPos, TSeekOrigin::soBeginning);
}

// ---- TCompressionStream ----

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest,
                                       TZStreamType streamType, std::string_view name,
                                       std::uint32_t time)
    : TCustomZlibStream(dest) {
  FStreamType = streamType;
  PxZLib::CCheck(PxZLibHeaders::deflateInitEx(&FZRec, PxZLib::ZLevelOf(level), streamType));
  FZRec.next_out = FBuffer.data();
  FZRec.avail_out = static_cast<uInt>(FBuffer.size());
  if (streamType == TZStreamType::zsGZip) {
    TPxBytes latin1 = PraxoTextEncoding_8Bit()->GetBytes(name);
    // Keeps one byte for the terminator: a 300-byte name is cut to 255 and the 0 goes to index
    // 255.
    std::size_t n = std::min<std::size_t>(latin1.size(), FNameBuffer.size() - 1);
    std::copy_n(latin1.begin(), n, FNameBuffer.begin());
    FNameBuffer[n] = 0;
    FGZHeader.time = time;
    FGZHeader.os = 3;  // Unix
    FGZHeader.name = n > 0 ? FNameBuffer.data() : Z_NULL;
    // zlib keeps the pointer to FGZHeader and writes the header during the first deflate call, so
    // the record and FNameBuffer must stay in place until then.
    int ret = ::deflateSetHeader(&FZRec, &FGZHeader);
    // A constructor that throws does not run its own destructor, so the deflate state has to be
    // freed here.
    if (ret != Z_OK) {
      ::deflateEnd(&FZRec);
      PxZLib::CCheck(ret);
    }
  }
}

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest, bool includeHeaders)
    : TCompressionStream(level, dest, includeHeaders ? TZStreamType::zsZLib : TZStreamType::zsRaw,
                         {}, 0) {}

TCompressionStream::TCompressionStream(TCompressionLevel level, TStream& dest,
                                       std::string_view name, std::uint32_t time)
    : TCompressionStream(level, dest, TZStreamType::zsGZip, name, time) {}

TCompressionStream::~TCompressionStream() {
  try {
    // Finishing may still write to the destination, so the destination must outlive this object.
    Finish();
  } catch (...) {
    PxIgnoreException("TCompressionStream.Destroy");
  }
  ::deflateEnd(&FZRec);
}

void TCompressionStream::FlushBuffer() {
  std::size_t n = FBuffer.size() - FZRec.avail_out;
  if (n > 0) {
    FStrm.WriteBuffer(FBuffer.data(), std::int64_t(n));
    // Keeps the recorded position in step with the write; otherwise RestoreStrmPos would move back
    // over this output.
    FStrmPos += std::int64_t(n);
  }
  FZRec.next_out = FBuffer.data();
  FZRec.avail_out = static_cast<uInt>(FBuffer.size());
  DoProgress();
}

void TCompressionStream::WriteBytes(const std::uint8_t* data, std::int64_t count) {
  if (FFinished) throw ECompressionError(LoadResString(PxZLibConst::sInvalidStreamOp));
  RestoreStrmPos();
  while (count > 0) {
    std::size_t n = std::min<std::size_t>(std::size_t(count), MaxFeed);
    FZRec.next_in = const_cast<Bytef*>(data);
    FZRec.avail_in = static_cast<uInt>(n);
    while (FZRec.avail_in > 0) {
      PxZLib::CCheck(::deflate(&FZRec, Z_NO_FLUSH));
      // Flushing as soon as the buffer is full keeps avail_out above 0 between calls, so the next
      // deflate call has room.
      if (FZRec.avail_out == 0) FlushBuffer();
    }
    data += n;
    count -= std::int64_t(n);
  }
}

void TCompressionStream::Finish() {
  if (FFinished) return;
  // Set before the work, so when finishing fails the destructor does not try again on a broken
  // destination.
  FFinished = true;
  RestoreStrmPos();
  FZRec.next_in = nullptr;
  FZRec.avail_in = 0;
  for (;;) {
    int ret = PxZLib::CCheck(::deflate(&FZRec, Z_FINISH));
    if (ret == Z_STREAM_END) break;
    if (FZRec.avail_out == 0) FlushBuffer();
  }
  // Writes the partly filled last buffer, which normally carries the trailer.
  if (FZRec.avail_out < FBuffer.size()) FlushBuffer();
}

std::int64_t TCompressionStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  WriteBytes(static_cast<const std::uint8_t*>(buffer), count);
  return count;
}

std::int64_t TCompressionStream::Read(void*, std::int64_t) {
  throw ECompressionError(LoadResString(PxZLibConst::sInvalidStreamOp));
}

std::int64_t TCompressionStream::PxRead(TPxBytes&, std::int64_t, std::int64_t) {
  throw ECompressionError(LoadResString(PxZLibConst::sInvalidStreamOp));
}

std::int64_t TCompressionStream::PxWrite(const TPxBytes& buffer, std::int64_t offset,
                                         std::int64_t count) {
  if (offset < 0 || count <= 0 || std::size_t(offset) >= buffer.size()) return 0;
  // Cuts the count to what the buffer holds: offset 8 and count 5 in a 10-byte buffer write and
  // return 2.
  count = std::min<std::int64_t>(count, std::int64_t(buffer.size()) - offset);
  WriteBytes(buffer.data() + offset, count);
  return count;
}

std::int64_t TCompressionStream::PxSeek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return std::int64_t(FZRec.total_in);
  throw ECompressionError(LoadResString(PxZLibConst::sInvalidStreamOp));
}

float TCompressionStream::CompressionRate() const noexcept {
  if (FZRec.total_in == 0) return 0;
  // 1000 bytes in and 250 out give 75; output larger than the input gives a negative rate. deflate
  // holds data back, so the figure is final only after Finish.
  return float((1.0 - double(FZRec.total_out) / double(FZRec.total_in)) * 100.0);
}

// ---- TDecompressionStream ----

TDecompressionStream::TDecompressionStream(TStream& source) : TCustomZlibStream(source) {
  FInitialPos = FStrmPos;
  // The first piece; two bytes at least (when there are) tell the containers apart.
  std::size_t got = 0;
  while (got < 2) {
    std::int64_t n = FStrm.Read(FBuffer.data() + got, std::int64_t(FBuffer.size() - got));
    if (n <= 0) break;
    got += std::size_t(n);
  }
  FStrmPos += std::int64_t(got);
  FGZHeader.name = FNameBuffer.data();
  // One less than the buffer, so its last byte stays 0 and a name that zlib cuts short is still
  // terminated.
  FGZHeader.name_max = static_cast<uInt>(FNameBuffer.size() - 1);
  std::size_t headerSize = 0;
  // Probing uses a separate zlib record, so the same bytes can be given to FZRec below as the
  // first input.
  FStreamType = PxZLib::GetStreamType(FBuffer.data(), got, &FGZHeader, headerSize);
  if (FStreamType == TZStreamType::zsGZip && FGZHeader.done != 1 && FStrmSeekable) {
    // A header longer than the first piece: read it from the source itself.
    FStrm.Seek(FInitialPos, TSeekOrigin::soBeginning);
    PxZLib::GetStreamType(FStrm, &FGZHeader, headerSize);
    // GetStreamType leaves the source at FInitialPos, so it is moved back behind the piece that is
    // already in FBuffer.
    FStrm.Seek(FStrmPos, TSeekOrigin::soBeginning);
  }
  PxZLib::DCheck(PxZLibHeaders::inflateInitEx(&FZRec, FStreamType));
  FZRec.next_in = FBuffer.data();
  FZRec.avail_in = static_cast<uInt>(got);
}

TDecompressionStream::~TDecompressionStream() {
  if (FStrmSeekable && FZRec.avail_in > 0) {
    try {
      // FStrmPos lies after the last piece read. With FStrmPos 65,536 and 500 bytes unused, the
      // source ends at 65,036. The source must therefore outlive this object.
      FStrm.Seek(FStrmPos - std::int64_t(FZRec.avail_in), TSeekOrigin::soBeginning);
    } catch (...) {
      PxIgnoreException("TDecompressionStream.Destroy");
    }
  }
  ::inflateEnd(&FZRec);
}

bool TDecompressionStream::IsGZip() const noexcept {
  return FStreamType == TZStreamType::zsGZip && FGZHeader.done == 1;
}

std::int64_t TDecompressionStream::ReadBytes(std::uint8_t* data, std::int64_t count) {
  if (count <= 0 || FEnded) return 0;
  RestoreStrmPos();
  // A request above 1 GiB is served only in part, so callers must go by the returned count.
  std::size_t want = std::min<std::size_t>(std::size_t(count), MaxFeed);
  FZRec.next_out = data;
  FZRec.avail_out = static_cast<uInt>(want);
  bool sourceEnded = false;
  while (FZRec.avail_out > 0) {
    if (FZRec.avail_in == 0 && !sourceEnded) {
      std::int64_t n = FStrm.Read(FBuffer.data(), std::int64_t(FBuffer.size()));
      if (n <= 0) {
        sourceEnded = true;
      } else {
        FStrmPos += n;
        FZRec.next_in = FBuffer.data();
        FZRec.avail_in = static_cast<uInt>(n);
        DoProgress();
      }
    }
    // Also called once the source is exhausted, since inflate may still hold output that did not
    // fit earlier.
    int ret = ::inflate(&FZRec, Z_NO_FLUSH);
    if (ret == Z_STREAM_END) {
      FEnded = true;
      break;
    }
    if (ret == Z_NEED_DICT) RaiseDecompression(Z_DATA_ERROR);
    if (ret == Z_BUF_ERROR) {
      if (!sourceEnded) continue;
      // The source ended before the compressed data: deliver what came, then report the cut.
      if (FZRec.avail_out < want) break;
      RaiseTruncated();
    }
    PxZLib::DCheck(ret);
  }
  return std::int64_t(want - FZRec.avail_out);
}

void TDecompressionStream::Skip(std::int64_t count) {
  std::uint8_t scratch[4096];
  while (count > 0) {
    std::int64_t n = ReadBytes(scratch, std::min<std::int64_t>(count, sizeof scratch));
    // Reaching the end of the data is no error here, so a seek beyond it stops there and PxSeek
    // returns the position actually reached.
    if (n <= 0) break;
    count -= n;
  }
}

std::int64_t TDecompressionStream::Read(void* buffer, std::int64_t count) {
  return ReadBytes(static_cast<std::uint8_t*>(buffer), count);
}

std::int64_t TDecompressionStream::Write(const void*, std::int64_t) {
  throw EDecompressionError(LoadResString(PxZLibConst::sInvalidStreamOp));
}

std::int64_t TDecompressionStream::PxRead(TPxBytes& buffer, std::int64_t offset,
                                          std::int64_t count) {
  if (offset < 0 || count <= 0) return 0;
  // Grows the buffer for the full request and does not shrink it after a short read; only the
  // returned count tells how many bytes are valid.
  if (buffer.size() < std::size_t(offset + count)) buffer.resize(std::size_t(offset + count));
  return ReadBytes(buffer.data() + offset, count);
}

std::int64_t TDecompressionStream::PxWrite(const TPxBytes&, std::int64_t, std::int64_t) {
  throw EDecompressionError(LoadResString(PxZLibConst::sInvalidStreamOp));
}

std::int64_t TDecompressionStream::PxSeek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t produced = std::int64_t(FZRec.total_out);
  if (origin == TSeekOrigin::soBeginning && offset == 0) {
    PxZLib::DCheck(::inflateReset(&FZRec));
    FZRec.next_in = FBuffer.data();
    // Drops buffered input because the source is read again from FInitialPos. inflateReset keeps
    // the container setting and sets total_out to 0, so the position restarts as well.
    FZRec.avail_in = 0;
    FEnded = false;
    FStrm.Seek(FInitialPos, TSeekOrigin::soBeginning);
    FStrmPos = FInitialPos;
    return 0;
  }
  if (origin == TSeekOrigin::soCurrent && offset >= 0) {
    Skip(offset);
  } else if (origin == TSeekOrigin::soBeginning && offset >= produced) {
    // After 1000 bytes, a seek to 1500 discards 500, while a seek to 400 raises, because going
    // back is possible only to 0.
    Skip(offset - produced);
  } else {
    throw EDecompressionError(LoadResString(PxZLibConst::sInvalidStreamOp));
  }
  return std::int64_t(FZRec.total_out);
}

}  // namespace Praxo
