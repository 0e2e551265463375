// The compressor contract: protocol components compress and decompress through it without
// depending on zlib themselves. The HTTP client decodes gzip and deflate bodies with it, the FTP
// client and server run MODE Z transfers with it. A holder checks IsReady before offering or
// using compression.
#pragma once

#include "Protocols/zlib/PxZLib.h"
#include "rtl/PxStreams.h"
#include "system/PxComponent.h"

namespace Praxo {

class TPxIOHandler;

class TPxZLibCompressorBase : public TPxBaseComponent {
 public:
  TPxZLibCompressorBase() = default;
  ~TPxZLibCompressorBase() override = default;

  bool IsReady() { return GetIsReady(); }

  virtual bool GetIsReady();
  /// A zlib-container stream at the level (0 to 9).
  virtual void DeflateStream(TStream* inStream, TStream* outStream, TPxCompressionLevel level) = 0;
  /// Inflates whatever container the input holds; the input is left after the compressed data.
  virtual void InflateStream(TStream* inStream, TStream* outStream) = 0;
  virtual void CompressStream(TStream* inStream, TStream* outStream, TPxCompressionLevel level,
                              int windowBits, int memLevel, int strategy) = 0;
  virtual void DecompressStream(TStream* inStream, TStream* outStream, int windowBits) = 0;
  /// A deflate body with a zlib header or without one (raw deflate).
  virtual void DecompressDeflateStream(TStream* inStream, TStream* outStream);
  /// Deflates the input from its position straight onto the connection.
  virtual void CompressFTPToIO(TStream* inStream, TPxIOHandler* ioHandler,
                               TPxCompressionLevel level, int windowBits, int memLevel,
                               int strategy) = 0;
  /// Inflates everything read from the connection until the peer closes. A connection that ends
  /// before the compressed stream did raises EDecompressionError.
  virtual void DecompressFTPFromIO(TPxIOHandler* ioHandler, TStream* outputStream,
                                   int windowBits) = 0;
  /// A gzip body: inflated directly with its CRC-32 and length checked; anything but a gzip
  /// member raises EDecompressionError. The input is only read (never written or shortened) and
  /// is left just after the gzip trailer.
  virtual void DecompressGZipStream(TStream* inStream, TStream* outStream);

  /// Positive window bits detect a zlib or gzip header (32 added); others mean raw data.
  void DecompressFTPDeflate(TStream* inStream, TStream* outStream, int windowBits);
  void CompressFTPDeflate(TStream* inStream, TStream* outStream, TPxCompressionLevel level,
                          int windowBits, int memLevel, int strategy);
  void CompressHTTPDeflate(TStream* inStream, TStream* outStream, TPxCompressionLevel level);
  /// A zlib-header deflate body; raises EPxException "Error - invalid header" when the first two
  /// bytes fail the header check. The input is left at the position it had.
  void DecompressHTTPDeflate(TStream* inStream, TStream* outStream);
};

}  // namespace Praxo
