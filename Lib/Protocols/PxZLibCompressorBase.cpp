/*
 * Gives each way of wrapping deflate data its own entry point and passes the work on to the
 * general stream methods. The FTP methods hand over window bits, while HTTP unpacking checks the
 * header first and so needs an input that can seek.
 */
#include "Protocols/PxZLibCompressorBase.h"

#include <cstdint>

#include "Protocols/PxResourceStringsProtocols.h"
#include "rtl/PxSysUtils.h"
#include "system/PxException.h"

namespace Praxo {

bool TPxZLibCompressorBase::GetIsReady() {
  return true;
}

void TPxZLibCompressorBase::DecompressDeflateStream(TStream* inStream, TStream* outStream) {
  InflateStream(inStream, outStream);
}

void TPxZLibCompressorBase::DecompressGZipStream(TStream* inStream, TStream* outStream) {
  PX_ASSERT(inStream != nullptr);
  // The inflater detects the gzip header and inflates with gzip window bits (31), checking the
  // trailer; the caller's stream is not touched.
  InflateStream(inStream, outStream);
}

void TPxZLibCompressorBase::DecompressFTPDeflate(TStream* inStream, TStream* outStream,
                                                 int windowBits) {
  // In zlib, adding 32 to positive window bits turns on detection of zlib and gzip headers, so 15
  // becomes 47; negative bits mean raw deflate and pass unchanged.
  DecompressStream(inStream, outStream, windowBits > 0 ? windowBits + 32 : windowBits);
}

void TPxZLibCompressorBase::CompressFTPDeflate(TStream* inStream, TStream* outStream,
                                               TPxCompressionLevel level, int windowBits,
                                               int memLevel, int strategy) {
  CompressStream(inStream, outStream, level, windowBits, memLevel, strategy);
}

void TPxZLibCompressorBase::CompressHTTPDeflate(TStream* inStream, TStream* outStream,
                                                TPxCompressionLevel level) {
  DeflateStream(inStream, outStream, level);
}

void TPxZLibCompressorBase::DecompressHTTPDeflate(TStream* inStream, TStream* outStream) {
  PX_ASSERT(inStream != nullptr);
  std::int64_t start = inStream->Position();
  std::uint8_t header[6] = {};
  std::int64_t got = inStream->Read(header, 2);
  // The first two bytes of a zlib header, read as one big-endian number, are a multiple of 31:
  // 0x78 0x9C is 30876 = 996 * 31.
  if (got < 2 || (unsigned(header[0]) * 256 + header[1]) % 31 != 0)
    throw EPxException(LoadResString(PxResourceStringsProtocols::RSZLibInvalidHeader));
  inStream->Read(header + 2, 4);  // the rest of a header, not needed
  // The inflater has to see the header again.
  inStream->Seek(start, TSeekOrigin::soBeginning);
  InflateStream(inStream, outStream);
  // On success the input ends up where it started, not after the compressed data.
  inStream->Seek(start, TSeekOrigin::soBeginning);
}

}  // namespace Praxo
