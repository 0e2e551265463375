// Encoded words: any header text decodes; UTF-8 text encoded in Q or B reads back as itself and
// never breaks a line outside a fold.
#include "FuzzCommon.h"
#include "Protocols/message/PxCoderHeader.h"
#include "system/PxGlobal.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput || size == 0) return 0;
  const std::string_view text = PraxoFuzz::AsText(data + 1, size - 1);
  (void)PxCoderHeader::DecodeHeader(text);
  if (!IsValidUTF8(text)) return 0;
  const char letter = (data[0] & 1) ? 'B' : 'Q';
  const std::string encoded = PxCoderHeader::EncodeHeader(text, "", letter, "UTF-8");
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c != '\r' && c != '\n' && c != '\0') continue;
    PraxoFuzz::Check(c == '\r' && i + 2 < encoded.size() && encoded[i + 1] == '\n' &&
                         (encoded[i + 2] == ' ' || encoded[i + 2] == '\t'),
                     "encoded header breaks a line", encoded);
    ++i;
  }
  if (text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) {
    PraxoFuzz::Check(PxCoderHeader::DecodeHeader(encoded) == text,
                     "encoded header does not read back", encoded);
  }
  return 0;
}
