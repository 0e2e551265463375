// The base64 decoders, whole and line by line, and the encoder's round trip.
#include <fuzzer/FuzzedDataProvider.h>

#include "CoderFuzz.h"
#include "Protocols/coders/PxCoderMIME.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  (void)PraxoFuzz::DecodeAll<TPxDecoderMIME>(data, size);
  TPxBytes oneGo = PraxoFuzz::DecodeAll<TPxDecoderMIMELineByLine>(data, size);

  // Line by line, the pieces the text is cut into do not change the result.
  {
    FuzzedDataProvider input(data, size);
    TMemoryStream src, dest;
    PraxoFuzz::Fill(src, data, size);
    TPxDecoderMIMELineByLine decoder;
    decoder.DecodeBegin(&dest);
    while (src.Position() < src.Size()) {
      auto piece = input.ConsumeIntegralInRange<std::int64_t>(1, 80);
      decoder.Decode(&src, piece);
    }
    decoder.DecodeEnd();
    PraxoFuzz::Check(PraxoFuzz::Bytes(dest) == oneGo, "line-by-line result depends on the pieces");
  }

  // Encoded bytes decode back, by either decoder.
  std::string text = PraxoFuzz::EncodeAll<TPxEncoderMIME>(data, size);
  const auto* coded = reinterpret_cast<const std::uint8_t*>(text.data());
  PraxoFuzz::Check(
      PraxoFuzz::Same(PraxoFuzz::DecodeAll<TPxDecoderMIME>(coded, text.size()), data, size),
      "base64 round trip");
  PraxoFuzz::Check(
      PraxoFuzz::Same(PraxoFuzz::DecodeAll<TPxDecoderMIMELineByLine>(coded, text.size()), data,
                      size),
      "base64 line-by-line round trip");
  return 0;
}
