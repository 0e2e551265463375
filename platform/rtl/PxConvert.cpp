/*
 * Turns text into integers and floating-point numbers and back, and trims, case-folds and compares
 * strings byte by byte. Both integer widths go through one template parser, and the layers above
 * it differ only in what they make of a failure: a false result, an exception or a default. Float
 * parsing is layered the same way over TryStrToFloat. The parsers write their output only after
 * the whole text has been accepted, which is what lets a caller keep its old value on failure. No
 * state is kept between calls.
 */
#include "rtl/PxConvert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "rtl/PxFormat.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

constexpr bool IsBlank(char c) noexcept {
  // The cast matters where char is signed: bytes from 0x80 up, such as those of UTF-8 text, would
  // otherwise be negative and be trimmed as blanks.
  return static_cast<unsigned char>(c) <= ' ';
}

// Reads the integer syntax of StrToInt. Hexadecimal text may use the whole unsigned range of
// the target and wraps into the negative range ("$FFFFFFFF" is -1 for a 32-bit value); decimal
// text must fit [min, max] of the target.
template <class T>
bool ParseInteger(std::string_view text, T& value) noexcept {
  using U = std::make_unsigned_t<T>;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // At least one digit is required, so empty text, a lone sign, "$" and "0x" all fail here.
  if (i >= text.size()) return false;
  U magnitude = 0;
  if (hex) {
    for (; i < text.size(); ++i) {
      int d = PxHexValue(text[i]);
      if (d < 0) return false;
      // Shifting is allowed only while the top four bits are free. For 32 bits the bound is
      // 0x0FFFFFFF, so a ninth significant digit fails, while any number of leading zeros is
      // accepted.
      if (magnitude > (std::numeric_limits<U>::max() >> 4)) return false;
      magnitude = static_cast<U>((magnitude << 4) | static_cast<U>(d));
    }
    // Negation is done in the unsigned type, where it wraps instead of overflowing: "-$1" becomes
    // $FFFFFFFF, which is -1.
    U result = negative ? static_cast<U>(U(0) - magnitude) : magnitude;
    value = static_cast<T>(result);
    return true;
  }
  // The negative range reaches one further than the positive one, so "-2147483648" is accepted for
  // an int and "2147483648" is not.
  const U limit = negative ? static_cast<U>(U(std::numeric_limits<T>::max()) + 1U)
                           : static_cast<U>(std::numeric_limits<T>::max());
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    U d = static_cast<U>(c - '0');
    // Tests magnitude * 10 + d <= limit without computing a product that could wrap. With limit
    // 2147483647 and magnitude 214748364, d = 7 gives a bound of 214748364 and passes; d = 8 gives
    // 214748363 and fails.
    if (magnitude > (limit - d) / 10) return false;
    magnitude = static_cast<U>(magnitude * 10 + d);
  }
  value = negative ? static_cast<T>(U(0) - magnitude) : static_cast<T>(magnitude);
  return true;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
  throw EConvertError(PraxoFormat(LoadResString(PxRtlConsts::SInvalidInteger), {text}));
}

}  // namespace

std::string IntToHex(std::uint64_t value, int digits) {
  // A 64-bit value needs at most 16 hexadecimal digits, so to_chars cannot run out of room. It
  // writes no terminator; the length comes from the returned pointer.
  char buffer[17];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  std::size_t n = static_cast<std::size_t>(result.ptr - buffer);
  std::string out;
  std::size_t width = digits > 0 ? static_cast<std::size_t>(digits) : 0;
  // The width only pads and never truncates: value 0xABC gives "0ABC" for 4 digits and "ABC" for
  // 2.
  if (width > n) out.assign(width - n, '0');
  for (std::size_t k = 0; k < n; ++k) out.push_back(AsciiUpper(buffer[k]));
  return out;
}

bool TryStrToInt(std::string_view text, int& value) noexcept {
  return ParseInteger<int>(text, value);
}

bool TryStrToInt64(std::string_view text, std::int64_t& value) noexcept {
  return ParseInteger<std::int64_t>(text, value);
}

int StrToInt(std::string_view text) {
  int value = 0;
  if (!TryStrToInt(text, value)) RaiseInvalidInteger(text);
  return value;
}

std::int64_t StrToInt64(std::string_view text) {
  std::int64_t value = 0;
  if (!TryStrToInt64(text, value)) RaiseInvalidInteger(text);
  return value;
}

int StrToIntDef(std::string_view text, int defaultValue) noexcept {
  int value = defaultValue;
  return TryStrToInt(text, value) ? value : defaultValue;
}

std::int64_t StrToInt64Def(std::string_view text, std::int64_t defaultValue) noexcept {
  std::int64_t value = defaultValue;
  return TryStrToInt64(text, value) ? value : defaultValue;
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";  // also for -0
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  // "%G" writes "1.5E+20" / "1E-07"; the platform's form is "1.5E20" / "1E-7".
  std::string out(buffer);
  std::size_t e = out.find('E');
  if (e != std::string::npos) {
    std::string mantissa = out.substr(0, e);
    std::size_t k = e + 1;
    bool negative = false;
    // Steps over the sign, keeping only a minus; the loop after it drops leading zeros but leaves
    // the last digit. "1E-07" becomes "1E-7" and "1.5E+20" becomes "1.5E20".
    if (k < out.size() && (out[k] == '+' || out[k] == '-')) negative = out[k++] == '-';
    while (k + 1 < out.size() && out[k] == '0') ++k;
    out = mantissa + "E" + (negative ? "-" : "") + out.substr(k);
  }
  return out;
}

bool TryStrToFloat(std::string_view text, double& value) noexcept {
  std::string_view t = TrimView(text);
  if (t.empty()) return false;
  // from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  // Only decimal numbers: no "inf", "nan" or hexadecimal floats.
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
      return false;
  }
  double parsed = 0;
  auto result = std::from_chars(t.data(), t.data() + t.size(), parsed);
  // Parsing must end exactly at the end of the text, so "1.5-" fails although each character
  // passed the filter. A value out of the range of double fails through the error code.
  if (result.ec != std::errc() || result.ptr != t.data() + t.size()) return false;
  value = parsed;
  return true;
}

double StrToFloat(std::string_view text) {
  double value = 0;
  if (!TryStrToFloat(text, value))
    throw EConvertError(PraxoFormat(LoadResString(PxRtlConsts::SInvalidFloat), {text}));
  return value;
}

double StrToFloatDef(std::string_view text, double defaultValue) noexcept {
  double value = defaultValue;
  return TryStrToFloat(text, value) ? value : defaultValue;
}

// The result points into the caller's characters and is valid only as long as they are. Text made
// only of blanks gives an empty view, since the second loop stops at b.
std::string_view TrimView(std::string_view text) noexcept {
  std::size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string Trim(std::string_view text) {
  return std::string(TrimView(text));
}

std::string TrimLeft(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && IsBlank(text[b])) ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0 && IsBlank(text[e - 1])) --e;
  return std::string(text.substr(0, e));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

int CompareStr(std::string_view a, std::string_view b) noexcept {
  int r = a.compare(b);
  // compare promises only the sign of its result; this reduces it to -1, 0 or 1.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) noexcept {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so non-ASCII bytes sort after ASCII ones. Folding to lower case
    // also decides the order against the characters between "Z" and "a": "_" (95) sorts before
    // "A", which is compared as 97.
    auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(std::string_view a, std::string_view b) noexcept {
  // Different lengths can't match under a bytewise fold, and the loop below relies on equal sizes
  // when it indexes b.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace Praxo
