// The UUE line decoder (the count-character line format), and the encoder's round trip of
// one line.
#include "CoderFuzz.h"
#include "Protocols/coders/PxCoderUUE.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return PraxoFuzz::FuzzLineCoder<Praxo::TPxEncoderUUE, Praxo::TPxDecoderUUE>(data, size, "UUE");
}
