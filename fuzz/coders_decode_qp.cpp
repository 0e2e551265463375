// The quoted-printable decoder, and the encoder's round trip for text without line breaks.
#include <cstring>

#include "CoderFuzz.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  (void)PraxoFuzz::DecodeAll<TPxDecoderQuotedPrintable>(data, size);

  // The encoder ends every line in CR LF, so only text without line breaks comes back as it was.
  if (!std::memchr(data, '\r', size) && !std::memchr(data, '\n', size)) {
    std::string text = PraxoFuzz::EncodeAll<TPxEncoderQuotedPrintable>(data, size);
    // The encoder's final CR LF is the line break of the last line, not part of the data.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
      text.resize(text.size() - 2);
    TPxBytes back = PraxoFuzz::DecodeAll<TPxDecoderQuotedPrintable>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    PraxoFuzz::Check(PraxoFuzz::Same(back, data, size), "quoted-printable round trip", text);
  }
  return 0;
}
