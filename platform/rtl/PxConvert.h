// Conversions between numbers and text, trimming and ASCII case handling.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace Praxo {

/// Decimal text of an integer of any width.
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)std::string IntToStr(T value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

/// Upper-case hexadecimal text of the value, at least `digits` digits. A negative value is
/// written as the two's complement of its own width (IntToHex(-1, 1) of an int is "FFFFFFFF").
std::string IntToHex(std::uint64_t value, int digits = 0);
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, std::uint64_t>)std::string
    IntToHex(T value, int digits = 0) {
  return IntToHex(static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), digits);
}

/// Integer text: optional blanks, an optional sign, then decimal digits, or hexadecimal digits
/// after "$", "0x" or "0X". Nothing may follow. The Try forms report failure (and leave the
/// result unchanged); the Def forms give the default; StrToInt and StrToInt64 raise
/// EConvertError.
bool TryStrToInt(std::string_view text, int& value) noexcept;
bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept;
int StrToInt(std::string_view text);
std::int64_t StrToInt64(std::string_view text);
int StrToIntDef(std::string_view text, int defaultValue) noexcept;
std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) noexcept;

/// Floating-point text with "." as decimal separator. FloatToStr gives up to 15 significant
/// digits, switching to the exponent form ("1E20", "1.5E-7") for very large or small values.
std::string FloatToStr(double value);
bool TryStrToFloat(std::string_view text, double& value) noexcept;
double StrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double defaultValue) noexcept;

/// Removes the blanks and control characters (everything up to and including " ") at the ends.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);
std::string_view TrimView(std::string_view text) noexcept;

/// The upper-case hexadecimal digits, indexed by their value: the library's one digit table.
inline constexpr char PxHexDigits[] = "0123456789ABCDEF";
/// The value of a hexadecimal digit of either case, or -1 for any other byte.
/// Appends the two upper-case hexadecimal digits of a byte.
inline void PxAppendHex(std::string& text, std::uint8_t value) {
  text += PxHexDigits[value >> 4];
  text += PxHexDigits[value & 0x0F];
}
constexpr int PxHexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// ASCII case handling: only A-Z and a-z are folded, other bytes are kept as they are.
constexpr char AsciiUpper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}
constexpr char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);

/// Comparisons: negative, 0 or positive. CompareText folds ASCII case, CompareStr compares bytes.
int CompareStr(std::string_view a, std::string_view b) noexcept;
int CompareText(std::string_view a, std::string_view b) noexcept;
bool SameText(std::string_view a, std::string_view b) noexcept;
/// Whether text starts with prefix, ASCII case folded.
inline bool StartsText(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}
inline bool SameStr(std::string_view a, std::string_view b) noexcept {
  return a == b;
}

}  // namespace Praxo
