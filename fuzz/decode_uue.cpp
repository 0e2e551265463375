// The UUE line decoder (the count-character line format), and the encoder's round trip of
// one line.
#include "CoderFuzz.h"
#include "Protocols/PxCoderUUE.h"

using namespace Praxo;

namespace {

TPxBytes Decode(const std::uint8_t* data, std::size_t size) {
  try {
    return PraxoFuzz::DecodeAll<TPxDecoderUUE>(data, size);
  } catch (const EPxInvalidLineCount&) {
    return {};  // a count character outside the alphabet
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  (void)Decode(data, size);

  // A line holds at most 63 bytes; one encoded line decodes back.
  std::size_t line = size < 63 ? size : 63;
  std::string text = PraxoFuzz::EncodeAll<TPxEncoderUUE>(data, line);
  TPxBytes back = PraxoFuzz::DecodeAll<TPxDecoderUUE>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  PraxoFuzz::Check(PraxoFuzz::Same(back, data, line), "UUE round trip", text);
  return 0;
}
