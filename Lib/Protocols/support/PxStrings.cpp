/*
 * Encodes and decodes markup characters by successive replacement, where the order of the
 * replacements decides the result, and offers small helpers for hexadecimal bytes, blanks,
 * splitting and comma lists.
 */
#include "Protocols/support/PxStrings.h"

#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo::PxStrings {

std::string StrHtmlEncode(std::string_view text) {
  // The ampersand goes first; later, it would hit the ampersands of the new entities and turn "<"
  // into "&amp;lt;".
  std::string result = ReplaceAll(text, "&", "&amp;");
  result = ReplaceAll(result, "<", "&lt;");
  result = ReplaceAll(result, ">", "&gt;");
  return ReplaceAll(result, "\"", "&quot;");
}

std::string StrHtmlDecode(std::string_view text) {
  std::string result = ReplaceAll(text, "&quot;", "\"");
  result = ReplaceAll(result, "&gt;", ">");
  result = ReplaceAll(result, "&lt;", "<");
  return ReplaceAll(result, "&amp;", "&");
}

std::string StrXHtmlEncode(std::string_view text) {
  // Runs last, so that the ampersand of "&apos;" is not encoded again.
  return ReplaceAll(StrHtmlEncode(text), "'", "&apos;");
}

std::string StrXHtmlDecode(std::string_view text) {
  return StrHtmlDecode(ReplaceAll(text, "&apos;", "'"));
}

std::string BinToHexStr(std::uint8_t value) {
  std::string text;
  PxAppendHex(text, value);
  return text;
}

bool IsWhiteString(std::string_view text) noexcept {
  for (char c : text)
    if (c != ' ' && c != '\t') return false;
  return true;
}

void SplitString(std::string_view text, std::string_view separator, std::string& left,
                 std::string& right) {
  // An empty separator counts as not found; find would otherwise match at 0 and leave left empty.
  std::size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
  if (at == std::string_view::npos) {
    left = text;
    right.clear();
    return;
  }
  left = text.substr(0, at);
  right = text.substr(at + separator.size());
}

std::string CommaAdd(std::string_view text, std::string_view addition) {
  if (text.empty()) return std::string(addition);
  return std::string(text) + "," + std::string(addition);
}

}  // namespace Praxo::PxStrings
