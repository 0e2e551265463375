// The BinHex 4.0 decoder, and the encoder's round trip.
#include "CoderFuzz.h"
#include "Protocols/coders/PxCoderBinHex4.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  try {
    (void)PraxoFuzz::DecodeAll<TPxDecoderBinHex4>(data, size);
  } catch (const EPxMissingColon&) {
  } catch (const EPxInvalidBinHex4Data&) {
    // truncated, malformed or failing its CRC check
  }

  // Encoded as the data fork of a file, the bytes decode back.
  TMemoryStream src, dest;
  PraxoFuzz::Fill(src, data, size);
  TPxEncoderBinHex4 encoder;
  encoder.SetFileName("fuzz.bin");
  TMemoryStream coded;
  encoder.Encode(&src, &coded);
  coded.SetPosition(0);
  TPxDecoderBinHex4 decoder;
  decoder.DecodeBegin(&dest);
  decoder.Decode(&coded);
  decoder.DecodeEnd();
  PraxoFuzz::Check(PraxoFuzz::Same(PraxoFuzz::Bytes(dest), data, size), "BinHex 4.0 round trip");
  return 0;
}
