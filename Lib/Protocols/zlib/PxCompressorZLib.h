// The compressor component over the zlib stream layer.
#pragma once

#include "Protocols/zlib/PxZLibCompressorBase.h"

namespace Praxo {

// Puts the base class's compression interface in concrete form. Two pairs of overrides convert
// between TStreams, one with a level alone and one with explicit zlib parameters, and a third pair
// runs between a TStream and a TPxIOHandler. The class adds no fields, so any state belongs to the
// base.
class TPxCompressorZLib : public TPxZLibCompressorBase {
 public:
  TPxCompressorZLib() = default;
  ~TPxCompressorZLib() override = default;

  bool GetIsReady() override;
  void DeflateStream(TStream* inStream, TStream* outStream, TPxCompressionLevel level) override;
  void InflateStream(TStream* inStream, TStream* outStream) override;
  void CompressStream(TStream* inStream, TStream* outStream, TPxCompressionLevel level,
                      int windowBits, int memLevel, int strategy) override;
  void DecompressStream(TStream* inStream, TStream* outStream, int windowBits) override;
  void CompressFTPToIO(TStream* inStream, TPxIOHandler* ioHandler, TPxCompressionLevel level,
                       int windowBits, int memLevel, int strategy) override;
  void DecompressFTPFromIO(TPxIOHandler* ioHandler, TStream* outputStream, int windowBits) override;
};

}  // namespace Praxo
