// Code-point helpers of the URI encoders and the HTTP client, on UTF-8 text: a character is one
// code point of one to four bytes, positions are 0-based byte offsets.
#pragma once

#include <cstddef>
#include <string_view>

namespace Praxo::PxUriUtils {

/// Byte length (1 to 4) of the character that begins at index. An index past the end or a byte
/// sequence that is not a well-formed code point raises EEncodingError.
std::size_t CalcUTF16CharLength(std::string_view text, std::size_t index);

/// Whether the character occurs in the set (a text of characters).
bool WideCharIsInSet(std::string_view set, char32_t ch) noexcept;

/// The code point of the character that begins at index; errors as CalcUTF16CharLength.
char32_t GetUTF16Codepoint(std::string_view text, std::size_t index);

}  // namespace Praxo::PxUriUtils
