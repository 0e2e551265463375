// Mailbox names in modified UTF-7 from a peer: decoding raises only EmUTF7Decode and gives
// well-formed UTF-8 that encodes to printable ASCII and decodes back to itself; Valid is whether
// that encoding is the input; the decoding wrapper hands back a name it cannot decode as it came.
// Any application text encodes to printable ASCII that decodes to the text (malformed UTF-8 as
// U+FFFD).
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxIMAP4Text.h"
#include "system/PxGlobal.h"

using namespace Praxo;

namespace {

bool IsPrintableAscii(std::string_view text) {
  for (char c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);
  TPxMUTF7 codec;

  try {
    const std::string plain = codec.Decode(input);
    PraxoFuzz::Check(IsValidUTF8(plain), "a decoded name is no UTF-8", input);
    const std::string again = codec.Encode(plain);
    PraxoFuzz::Check(IsPrintableAscii(again), "an encoded name is not printable ASCII", input);
    PraxoFuzz::Check(codec.Decode(again) == plain, "an encoded name decodes otherwise", input);
    PraxoFuzz::Check(codec.Valid(input) == (again == input), "Valid disagrees", input);
    PraxoFuzz::Check(PxIMAP4Text::DoMUTFDecode(input) == plain, "the wrapper decodes otherwise",
                     input);
  } catch (const EmUTF7Decode&) {
    PraxoFuzz::Check(!codec.Valid(input), "Valid takes a name that does not decode", input);
    PraxoFuzz::Check(PxIMAP4Text::DoMUTFDecode(input) == input, "the wrapper changed a bad name",
                     input);
  }

  const std::string encoded = codec.Encode(input);
  PraxoFuzz::Check(IsPrintableAscii(encoded), "an encoded text is not printable ASCII", input);
  PraxoFuzz::Check(codec.Decode(encoded) == SanitizeUTF8(input), "a text does not round trip",
                   input);
  PraxoFuzz::Check(codec.Valid(encoded), "an encoded text is not valid", input);
  return 0;
}
