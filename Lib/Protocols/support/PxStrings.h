// Small text routines shared by the protocol units: HTML entity coding of the four (five)
// markup characters, hexadecimal bytes, white-space tests and splitting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Praxo::PxStrings {

/// "&" -> "&amp;", then "<" -> "&lt;", ">" -> "&gt;", the double quote -> "&quot;".
std::string StrHtmlEncode(std::string_view text);
/// The reverse, in the order "&quot;", "&gt;", "&lt;", "&amp;" (so "&amp;lt;" gives "&lt;").
std::string StrHtmlDecode(std::string_view text);
/// As StrHtmlEncode, then the apostrophe -> "&apos;".
std::string StrXHtmlEncode(std::string_view text);
/// "&apos;" first, then as StrHtmlDecode.
std::string StrXHtmlDecode(std::string_view text);
/// Two upper-case hexadecimal digits, high nibble first.
std::string BinToHexStr(std::uint8_t value);
/// Whether every character is a tab or a space (true for empty text).
bool IsWhiteString(std::string_view text) noexcept;
/// Left is the text before the first occurrence of the separator and right the text after it;
/// without one, left is the whole text and right empty.
void SplitString(std::string_view text, std::string_view separator, std::string& left,
                 std::string& right);
/// The addition alone when the text is empty, else text + "," + addition.
std::string CommaAdd(std::string_view text, std::string_view addition);

}  // namespace Praxo::PxStrings
