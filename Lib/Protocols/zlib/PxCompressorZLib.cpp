/*
 * Compresses and decompresses with zlib, either between two streams or straight to and from an IO
 * handler. The stream pairs only check their arguments and delegate to PxZLib, while the two FTP
 * routines run the zlib loop themselves in 32768-byte pieces. Those two bracket the transfer with
 * BeginWork and EndWork, and treat the end of the source stream or of the connection as the end of
 * the data.
 */
#include "Protocols/zlib/PxCompressorZLib.h"

#include <algorithm>

#include "Protocols/zlib/PxZLibConst.h"
#include "Protocols/zlib/PxZLibHeaders.h"
#include "core/PxIOHandler.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxSysUtils.h"
#include "system/PxException.h"

namespace Praxo {

namespace {

constexpr std::size_t Piece = 32768;

}  // namespace

bool TPxCompressorZLib::GetIsReady() {
  // Asking for readiness attempts the load, so the answer is the result of Load and not a flag
  // kept here.
  return PxZLibHeaders::Load();
}

void TPxCompressorZLib::DeflateStream(TStream* inStream, TStream* outStream,
                                      TPxCompressionLevel level) {
  PX_ASSERT(inStream != nullptr && outStream != nullptr);
  PxZLib::PraxoCompressStream(*inStream, *outStream, level, MAX_WBITS, MAX_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY);
}

void TPxCompressorZLib::InflateStream(TStream* inStream, TStream* outStream) {
  PX_ASSERT(inStream != nullptr && outStream != nullptr);
  PxZLib::DecompressStream(*inStream, *outStream);
}

void TPxCompressorZLib::CompressStream(TStream* inStream, TStream* outStream,
                                       TPxCompressionLevel level, int windowBits, int memLevel,
                                       int strategy) {
  PX_ASSERT(inStream != nullptr && outStream != nullptr);
  PxZLib::PraxoCompressStream(*inStream, *outStream, level, windowBits, memLevel, strategy);
}

void TPxCompressorZLib::DecompressStream(TStream* inStream, TStream* outStream, int windowBits) {
  PX_ASSERT(inStream != nullptr && outStream != nullptr);
  PxZLib::PraxoDecompressStream(*inStream, *outStream, windowBits);
}

void TPxCompressorZLib::CompressFTPToIO(TStream* inStream, TPxIOHandler* ioHandler,
                                        TPxCompressionLevel level, int windowBits, int memLevel,
                                        int strategy) {
  PX_ASSERT(inStream != nullptr && ioHandler != nullptr);
  std::int64_t size = 0;
  try {
    size = inStream->Size() - inStream->Position();
  } catch (const Exception&) {
    // A stream that cannot tell its size is still sent; the work is then announced with 0. The
    // figure counts uncompressed bytes, not those written.
    size = 0;
  }
  ioHandler->BeginWork(TPxWorkMode::wmWrite, std::max<std::int64_t>(size, 0));
  TPxScopeGuard endWork([ioHandler] { ioHandler->EndWork(TPxWorkMode::wmWrite); });

  z_stream z{};
  PxZLib::CCheck(
      PxZLibHeaders::deflateInit2(&z, level, Z_DEFLATED, windowBits, memLevel, strategy));
  TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Deflate);

  TPxBytes in(Piece), out(Piece);
  auto writeOut = [&] {
    // What deflate left free tells what it produced: 32000 free of 32768 means 768 bytes to write.
    std::size_t n = Piece - z.avail_out;
    if (n > 0) ioHandler->Write(out.data(), n);
  };
  for (;;) {
    std::int64_t got = inStream->Read(in.data(), std::int64_t(Piece));
    if (got <= 0) break;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean deflate holds more, so the loop goes on even when the input is
    // used up.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(Piece);
      PxZLib::CCheck(::deflate(&z, Z_NO_FLUSH));
      writeOut();
    } while (z.avail_in > 0 || z.avail_out == 0);
  }
  // Runs for an empty source too, so the receiver still gets a complete, empty compressed stream.
  int ret;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(Piece);
    ret = PxZLib::CCheck(::deflate(&z, Z_FINISH));
    writeOut();
  } while (ret != Z_STREAM_END || z.avail_out == 0);
  PxZLib::CCheck(end.End());
}

void TPxCompressorZLib::DecompressFTPFromIO(TPxIOHandler* ioHandler, TStream* outputStream,
                                            int windowBits) {
  PX_ASSERT(ioHandler != nullptr && outputStream != nullptr);
  ioHandler->BeginWork(TPxWorkMode::wmRead);
  TPxScopeGuard endWork([ioHandler] { ioHandler->EndWork(TPxWorkMode::wmRead); });

  z_stream z{};
  // Adding 32 makes zlib detect a zlib or gzip header by itself, so 15 becomes 47. Negative values
  // mean raw deflate without a header and must pass unchanged.
  PxZLib::DCheck(PxZLibHeaders::inflateInit2(&z, windowBits > 0 ? windowBits + 32 : windowBits));
  TPxZStreamEnd end(z, TPxZStreamEnd::TKind::Inflate);

  TPxBytes in, out(Piece);
  bool ended = false;
  for (;;) {
    std::size_t got = 0;
    try {
      got = ioHandler->ReadAvailable(in, Piece);
    } catch (const EPxConnClosedGracefully&) {
      // A graceful close marks the end of the data here; other exceptions leave the routine.
      got = 0;
    }
    if (got == 0) {
      // The peer may have closed with bytes still buffered.
      if (ioHandler->InputBufferIsEmpty()) break;
      in.clear();
      ioHandler->InputBuffer().ExtractToBytes(in, Piece, false);
      got = in.size();
    }
    if (ended) continue;  // after the end of the compressed stream: read and drop
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(Piece);
      int ret = ::inflate(&z, Z_NO_FLUSH);
      // No dictionary is ever supplied, so a request for one counts as bad data.
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      // Z_BUF_ERROR only says no progress was possible, as when the previous round filled the
      // output exactly with the input used up.
      if (ret != Z_BUF_ERROR) PxZLib::DCheck(ret);
      std::size_t n = Piece - z.avail_out;
      if (n > 0) outputStream->WriteBuffer(out.data(), std::int64_t(n));
      if (ret == Z_STREAM_END) {
        ended = true;
        // Input left in this piece after the end marker is dropped.
        break;
      }
    } while (z.avail_in > 0 || z.avail_out == 0);
  }
  if (!ended) {
    // Whatever zlib still holds, then the verdict: data that stopped short is not a transfer.
    for (;;) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(Piece);
      int ret = ::inflate(&z, Z_FINISH);
      std::size_t n = Piece - z.avail_out;
      if (n > 0) outputStream->WriteBuffer(out.data(), std::int64_t(n));
      if (ret == Z_STREAM_END) break;
      // With output space left, Z_BUF_ERROR means inflate needs input that will not come; with
      // none left, another round continues. A connection that delivered nothing also ends here as
      // truncated.
      if (ret == Z_BUF_ERROR && z.avail_out != 0)
        throw EDecompressionError(LoadResString(PxZLibConst::sTruncated), Z_BUF_ERROR);
      if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
      if (ret != Z_BUF_ERROR) PxZLib::DCheck(ret);
    }
  }
}

}  // namespace Praxo
