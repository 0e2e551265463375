// GetString of the text encodings: UTF-8, UTF-16 and code pages through iconv. Whatever the
// bytes, the text is valid UTF-8.
#include "FuzzCommon.h"
#include "system/PxTextEncoding.h"

using namespace Praxo;

namespace {

const IPxTextEncoding& Encoding(std::uint8_t selector) {
  static const IPxTextEncoding encodings[] = {
      PraxoTextEncoding_UTF8(), PraxoTextEncoding_UTF16LE(), PraxoTextEncoding_UTF16BE(),
      PraxoTextEncoding_UTF7(), PraxoTextEncoding_8Bit(),    PraxoTextEncoding_ASCII(),
      PraxoTextEncoding(1252),  PraxoTextEncoding(932),      PraxoTextEncoding(50220),
      PraxoTextEncoding(65000)};
  return encodings[selector % (sizeof(encodings) / sizeof(encodings[0]))];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > PraxoFuzz::MaxInput) return 0;
  const IPxTextEncoding& encoding = Encoding(data[0]);
  const std::uint8_t* bytes = data + 1;
  std::size_t count = size - 1;
  std::string text = encoding->GetString(bytes, count);
  PraxoFuzz::Check(PraxoFuzz::IsValidUTF8(text), "GetString gave invalid UTF-8", encoding->Name());
  (void)encoding->GetCharCount(bytes, count);
  // The text encodes again, and what that gives decodes to the same text where the encoding
  // holds every character (UTF-8 and UTF-16 do).
  TPxBytes again = encoding->GetBytes(text);
  (void)encoding->GetByteCount(text);
  std::string back = encoding->GetString(again);
  PraxoFuzz::Check(PraxoFuzz::IsValidUTF8(back), "GetString of GetBytes gave invalid UTF-8",
                   encoding->Name());
  int cp = encoding->CodePage();
  if (cp == 65001 || cp == 1200 || cp == 1201)
    PraxoFuzz::Check(back == text, "Unicode text does not survive encoding", encoding->Name());
  return 0;
}
