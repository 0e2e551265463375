/*
 * Routes the protocol-level calls to the stream routines a derived class implements; no zlib
 * function is called here. The gzip and HTTP deflate paths peek at the leading bytes, seek back
 * and then hand the stream to InflateStream, so their input must be seekable. The other paths
 * forward their arguments, and only DecompressFTPDeflate changes one on the way.
 */
#include "Protocols/zlib/PxZLibCompressorBase.h"

#include <cstdint>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/zlib/PxZLibConst.h"
#include "rtl/PxFormat.h"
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
  // Only a gzip member is accepted (as zlib does with gzip window bits, 31); the inflater then
  // reads its header, inflates and checks the trailer without touching the caller's stream.
  std::int64_t start = inStream->Position();
  std::uint8_t magic[2] = {};
  std::int64_t got = inStream->Read(magic, 2);
  inStream->Seek(start, TSeekOrigin::soBeginning);
  // The got test comes first so that an empty or one-byte input is rejected as a data error as
  // well.
  if (got < 2 || magic[0] != 0x1F || magic[1] != 0x8B)
    throw EDecompressionError(
        PraxoFormat(LoadResString(PxZLibConst::sZLibError), {int(Z_DATA_ERROR)}), Z_DATA_ERROR);
  InflateStream(inStream, outStream);
}

void TPxZLibCompressorBase::DecompressFTPDeflate(TStream* inStream, TStream* outStream,
                                                 int windowBits) {
  // For example 15 becomes 47, which turns on header detection in zlib, while -15 passes through
  // unchanged.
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
  // The two bytes, read as a big-endian number, must divide by 31: 0x78 0x9C gives 30876 = 31 *
  // 996 and passes.
  if (got < 2 || (unsigned(header[0]) * 256 + header[1]) % 31 != 0)
    throw EPxException(LoadResString(PxResourceStringsProtocols::RSZLibInvalidHeader));
  inStream->Read(header + 2, 4);  // the rest of a header, not needed
  inStream->Seek(start, TSeekOrigin::soBeginning);
  InflateStream(inStream, outStream);
  // InflateStream moves the position, so it is put back again; an exception from InflateStream
  // skips this step.
  inStream->Seek(start, TSeekOrigin::soBeginning);
}

}  // namespace Praxo
