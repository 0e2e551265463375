// The zlib stream layer: error checks, whole-buffer and whole-stream compression and
// decompression with detection of the container (zlib, gzip or raw deflate), and two stream
// classes that compress on write and decompress on read.
//
// Decompression verifies what the container carries: the Adler-32 of a zlib stream, the CRC-32
// and length of a gzip member, and for every container that the final deflate block arrived. A
// corrupted or truncated stream raises EDecompressionError. When decompression succeeds the input
// stream stands just after the compressed data, its trailer included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Protocols/zlib/PxZLibHeaders.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"

namespace Praxo {

/// Coarse compression levels: zlib levels 0, 1, -1 (zlib's default, 6) and 9.
enum class TCompressionLevel { clNone, clFastest, clDefault, clMax };

/// A zlib compression level number, 0 (stored) to 9 (best).
using TPxCompressionLevel = int;

/// A zlib failure; ErrorCode() is zlib's result code (0 when the failure is not zlib's).
class EZlibError : public Exception {
 public:
  explicit EZlibError(std::string message, int errorCode = 0)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EZlibError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

PX_DECLARE_EXCEPTION(ECompressionError, EZlibError);
PX_DECLARE_EXCEPTION(EDecompressionError, EZlibError);

/// The compression exceptions of the compressor component and the compression intercept (one
/// set, shared by both units).
PX_DECLARE_EXCEPTION(EPxCompressionException, EPxException);
PX_DECLARE_EXCEPTION(EPxCompressorInitFailure, EPxCompressionException);
PX_DECLARE_EXCEPTION(EPxDecompressorInitFailure, EPxCompressionException);
PX_DECLARE_EXCEPTION(EPxCompressionError, EPxCompressionException);
PX_DECLARE_EXCEPTION(EPxDecompressionError, EPxCompressionException);

/// The common part of the compression and decompression streams: the wrapped stream, the zlib
/// record and a 65,536-byte buffer between them.
class TCustomZlibStream : public TPxBaseStream {
 public:
  ~TCustomZlibStream() override;

  /// Fires each time the buffer is exchanged with the wrapped stream.
  std::function<void(TCustomZlibStream* sender)> OnProgress;

  /// zlib's gzip header record: what a decompression stream found, what a compression stream
  /// writes.
  TGZHeaderRec& GZHeader() noexcept { return FGZHeader; }
  TZStreamType StreamType() const noexcept { return FStreamType; }

  static constexpr std::size_t BufferSize = 65536;

 protected:
  explicit TCustomZlibStream(TStream& strm);

  void PxSetSize(std::int64_t) override {}
  void DoProgress();
  /// Moves the wrapped stream back to where this object left it, when something moved it.
  void RestoreStrmPos();

  TStream& FStrm;
  std::int64_t FStrmPos = 0;
  bool FStrmSeekable = false;
  TZStreamRec FZRec{};
  TPxBytes FBuffer;
  std::array<std::uint8_t, 256> FNameBuffer{};
  TGZHeaderRec FGZHeader{};
  TZStreamType FStreamType = TZStreamType::zsRaw;
};

/// Compresses what is written to it into the destination stream. Write-only.
class TCompressionStream : public TCustomZlibStream {
 public:
  /// The container and, for gzip, the file name (ISO-8859-1, cut to 255 bytes) and the
  /// modification time (Unix seconds, 0 for none) written in its header.
  TCompressionStream(TCompressionLevel level, TStream& dest, TZStreamType streamType,
                     std::string_view name, std::uint32_t time);
  /// zlib container with headers, raw deflate without.
  TCompressionStream(TCompressionLevel level, TStream& dest, bool includeHeaders = true);
  /// gzip container with the file name and time.
  TCompressionStream(TCompressionLevel level, TStream& dest, std::string_view name,
                     std::uint32_t time);
  /// Finishes the compressed stream (see Finish) and ends the deflate state. Errors met here
  /// cannot be reported: call Finish first to have them raised.
  ~TCompressionStream() override;

  /// Writes the end of the compressed stream to the destination; later writes raise. Runs once.
  void Finish();

  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;

  /// 0 when nothing was written, else (1 - output / input) * 100.
  float CompressionRate() const noexcept;

 protected:
  std::int64_t PxRead(TPxBytes& buffer, std::int64_t offset, std::int64_t count) override;
  std::int64_t PxWrite(const TPxBytes& buffer, std::int64_t offset, std::int64_t count) override;
  /// Only a zero offset from the current position: returns the bytes written so far.
  std::int64_t PxSeek(std::int64_t offset, TSeekOrigin origin) override;

 private:
  void WriteBytes(const std::uint8_t* data, std::int64_t count);
  void FlushBuffer();

  bool FFinished = false;
};

/// Decompresses the source stream while it is read; the container is detected from the first
/// bytes. Read-only. A source that ends before the compressed stream does raises
/// EDecompressionError (once the bytes before the cut have been delivered).
class TDecompressionStream : public TCustomZlibStream {
 public:
  explicit TDecompressionStream(TStream& source);
  /// Leaves the source just after the input inflate consumed and ends the inflate state.
  ~TDecompressionStream() override;

  /// Whether the source is gzip and its whole header was read.
  bool IsGZip() const noexcept;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

 protected:
  std::int64_t PxRead(TPxBytes& buffer, std::int64_t offset, std::int64_t count) override;
  std::int64_t PxWrite(const TPxBytes& buffer, std::int64_t offset, std::int64_t count) override;
  /// 0 from the beginning restarts; forward moves read and discard; others raise.
  std::int64_t PxSeek(std::int64_t offset, TSeekOrigin origin) override;

 private:
  std::int64_t ReadBytes(std::uint8_t* data, std::int64_t count);
  void Skip(std::int64_t count);

  std::int64_t FInitialPos = 0;
  bool FEnded = false;
};

/// Inflates what is written to it into a target as it arrives, so that compressed data never
/// has to be held whole: a gzip member only (kGZip), or deflate data in any container (zlib,
/// gzip or raw, detected from the first bytes as DecompressStream does). Bytes after the end of
/// the compressed data are taken and dropped. Write-only; the position is the count of bytes
/// taken. A corrupted stream raises EDecompressionError at the write that shows it, one that
/// has not ended at Finish.
class TPxInflatingWriteStream : public TStream {
 public:
  enum class TContainer { kGZip, kAny };
  TPxInflatingWriteStream(TStream& target, TContainer container);
  ~TPxInflatingWriteStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  /// The end of the input: raises EDecompressionError unless the compressed data ended.
  void Finish();

 private:
  void Start();
  void Inflate(const std::uint8_t* data, std::size_t size);

  TStream& FTarget;
  TContainer FContainer;
  z_stream FZ{};
  bool FStarted = false;
  bool FEnded = false;
  TPxBytes FHead;  // the first bytes, until there are enough to tell the container
  TPxBytes FOut;
  std::int64_t FTaken = 0;
};

}  // namespace Praxo

namespace Praxo::PxZLib {

/// Return code when it is 0 or more; a negative code raises ECompressionError /
/// EDecompressionError "ZLib Error (code)".
int CCheck(int code);
int DCheck(int code);

/// Compresses a buffer at level 9 into the zlib container. outBuf holds the result, outBytes its
/// length.
void CompressBuf(const void* inBuf, std::size_t inBytes, TPxBytes& outBuf, std::size_t& outBytes);
/// Inflates a zlib-container buffer (Adler-32 verified). outEstimate: the expected size (0: a
/// guess).
void DecompressBuf(const void* inBuf, std::size_t inBytes, std::size_t outEstimate,
                   TPxBytes& outBuf, std::size_t& outBytes);
/// Inflates a zlib-container buffer into the caller's buffer; raises EZlibError "ZLib error:
/// target buffer may be too small" when the output does not fit. Returns the bytes produced.
std::size_t DecompressToUserBuf(const void* inBuf, std::size_t inBytes, void* outBuf,
                                std::size_t bufSize);

/// The container of the data: zlib or gzip when a header of that kind parses, raw otherwise.
/// gzHeader (optional) receives a gzip header; headerSize is the number of header bytes.
TZStreamType GetStreamType(const void* buffer, std::size_t size, TGZHeaderRec* gzHeader,
                           std::size_t& headerSize);
/// The same from a stream's position; the stream is left where it was.
TZStreamType GetStreamType(TStream& stream, TGZHeaderRec* gzHeader, std::size_t& headerSize);

/// Inflates the input's container (detected) from its position into outStream. The input is left
/// just after the compressed data, trailer included.
void DecompressStream(TStream& inStream, TStream& outStream);
/// Inflates with caller-chosen window bits: above 32, w = windowBits - 32 and a zlib (w bits) or
/// gzip header is detected, else raw data with w bits; 32 or less, raw deflate with a window of
/// |windowBits| bits (8 to 15).
void PraxoDecompressStream(TStream& inStream, TStream& outStream, int windowBits);
/// Deflates from the input's position with explicit zlib parameters.
void PraxoCompressStream(TStream& inStream, TStream& outStream, TPxCompressionLevel level,
                         int windowBits, int memLevel, int strategy);
/// Deflates into the container through a 65,536-byte output buffer.
void CompressStream(TStream& inStream, TStream& outStream, TCompressionLevel level,
                    TZStreamType streamType);
/// The same, writing straight into a memory-stream destination.
void CompressStreamEx(TStream& inStream, TStream& outStream, TCompressionLevel level,
                      TZStreamType streamType);
/// The text's bytes compressed into the container.
TPxBytes CompressString(std::string_view text, TCompressionLevel level, TZStreamType streamType);

/// The zlib level of a coarse level.
int ZLevelOf(TCompressionLevel level) noexcept;

}  // namespace Praxo::PxZLib
