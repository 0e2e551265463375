#include "Protocols/support/PxUriUtils.h"

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxFormat.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

// Decodes the code point at index, raising for a malformed sequence.
char32_t CodePointAt(std::string_view text, std::size_t index, std::size_t& length) {
  if (index >= text.size()) {
    throw EEncodingError(
        PraxoFormat(LoadResString(PxResourceStringsProtocols::RSUTF8IndexOutOfRange),
                    {static_cast<std::int64_t>(index), static_cast<std::int64_t>(text.size())}));
  }
  std::size_t pos = index;
  const char32_t cp = DecodeUTF8(text, pos);
  length = pos - index;
  // DecodeUTF8 reports a malformed sequence as U+FFFD; a real U+FFFD is three bytes EF BF BD.
  if (cp == PxReplacementChar && text.substr(index, length) != "\xEF\xBF\xBD") {
    throw EEncodingError(
        PraxoFormat(LoadResString(PxResourceStringsProtocols::RSUTF8InvalidSequence),
                    {static_cast<std::int64_t>(index)}));
  }
  return cp;
}

}  // namespace

std::size_t PxUriUtils::CalcUTF16CharLength(std::string_view text, std::size_t index) {
  std::size_t length = 0;
  CodePointAt(text, index, length);
  return length;
}

bool PxUriUtils::WideCharIsInSet(std::string_view set, char32_t ch) noexcept {
  std::size_t pos = 0;
  while (pos < set.size()) {
    if (DecodeUTF8(set, pos) == ch) return true;
  }
  return false;
}

char32_t PxUriUtils::GetUTF16Codepoint(std::string_view text, std::size_t index) {
  std::size_t length = 0;
  return CodePointAt(text, index, length);
}

}  // namespace Praxo
