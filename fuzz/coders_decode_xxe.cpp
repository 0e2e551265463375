// The XXE line decoder (the count-character line format), and the encoder's round trip of
// one line.
#include "CoderFuzz.h"
#include "Protocols/coders/PxCoderXXE.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return PraxoFuzz::FuzzLineCoder<Praxo::TPxEncoderXXE, Praxo::TPxDecoderXXE>(data, size, "XXE");
}
