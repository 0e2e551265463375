/*
 * Expands a format text in one pass from left to right: literal stretches are copied, and each
 * specifier is parsed, matched with an argument and rendered into a scratch string that is then
 * padded into the result. A single cursor over the arguments is shared by index prefixes, "*" and
 * the values themselves, so the order in which they are read decides which argument goes where.
 * The helpers before the main function render digits and floating point. Malformed specifiers,
 * missing arguments and mismatched types all leave through one raising function, and the partial
 * result is dropped.
 */
#include "rtl/PxFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "rtl/PxConvert.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

// Puts the offending format text in place of the first "%s" of the message; a message without one
// is thrown unchanged.
[[noreturn]] void RaiseFormat(const TPxResourceString& text, std::string_view format) {
  // Built by hand: the message itself goes through no further formatting.
  std::string message = LoadResString(text);
  std::size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, format);
  throw EConvertError(std::move(message));
}

// A minDigits of -1, meaning no precision given, adds no zeros, and zero itself still prints as
// "0". The buffer holds the 20 decimal digits of the largest 64-bit value; to_chars writes no
// terminator, so the length comes from its end pointer.
void AppendUnsigned(std::string& out, std::uint64_t value, int base, int minDigits) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  int n = static_cast<int>(result.ptr - buffer);
  if (minDigits > n) out.append(static_cast<std::size_t>(minDigits - n), '0');
  for (int k = 0; k < n; ++k) out.push_back(AsciiUpper(buffer[k]));
}

// The value of an integer argument as unsigned bits of its own width.
std::uint64_t AsWidthBits(const TPxFormatArg& arg) {
  if (arg.Kind() == TPxFormatArg::TKind::Unsigned) return arg.AsUnsigned();
  auto bits = static_cast<std::uint64_t>(arg.AsSigned());
  // Sign extension is masked off: a 16-bit -1 becomes 65535. Eight-byte values skip this because a
  // shift by 64 would be undefined.
  if (arg.Bytes() < 8) bits &= (std::uint64_t(1) << (arg.Bytes() * 8)) - 1;
  return bits;
}

// Works from the decimal point leftwards, so an insertion never moves a position still to be
// visited: "1234567.89" becomes "1234,567.89", then "1,234,567.89". Starting after the sign keeps
// "-123" from turning into "-,123".
void InsertThousands(std::string& number) {
  std::size_t start = (!number.empty() && number[0] == '-') ? 1 : 0;
  std::size_t end = number.find('.');
  if (end == std::string::npos) end = number.size();
  for (std::size_t k = end; k > start + 3; k -= 3) number.insert(k - 3, 1, ',');
}

std::string FormatFloat(char type, double value, int precision) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Large enough for the longest fixed form: 309 integer digits of the largest double, a sign, the
  // point and 18 decimals.
  char buffer[512];
  switch (type) {
    case 'F':
    case 'N': {
      int p = precision < 0 ? 2 : (precision > 18 ? 18 : precision);
      std::snprintf(buffer, sizeof buffer, "%.*f", p, value);
      std::string out(buffer);
      if (type == 'N') InsertThousands(out);
      return out;
    }
    case 'E': {
      // Precision counts significant digits; the exponent has a sign and at least three digits.
      int p = precision < 0 ? 15 : (precision < 1 ? 1 : (precision > 18 ? 18 : precision));
      std::snprintf(buffer, sizeof buffer, "%.*E", p - 1, value);
      std::string out(buffer);
      std::size_t e = out.find('E');
      // e + 2 skips the "E" and its sign: "1.5E+03" has two exponent digits and gets one zero,
      // giving "1.5E+003".
      if (e != std::string::npos && out.size() - (e + 2) < 3)
        out.insert(e + 2, 3 - (out.size() - (e + 2)), '0');
      return out;
    }
    default: {  // 'G'
      int p = precision < 0 ? 15 : (precision < 1 ? 1 : (precision > 18 ? 18 : precision));
      std::snprintf(buffer, sizeof buffer, "%.*G", p, value);
      std::string out(buffer);
      std::size_t e = out.find('E');
      // Drops the plus sign and leading zeros of the exponent but keeps its last digit: "1E+20"
      // becomes "1E20" and "1E-05" becomes "1E-5".
      if (e != std::string::npos) {
        std::string mantissa = out.substr(0, e);
        std::size_t k = e + 1;
        bool negative = false;
        if (k < out.size() && (out[k] == '+' || out[k] == '-')) negative = out[k++] == '-';
        while (k + 1 < out.size() && out[k] == '0') ++k;
        out = mantissa + "E" + (negative ? "-" : "") + out.substr(k);
      }
      return out;
    }
  }
}

}  // namespace

std::string PraxoFormat(std::string_view format, std::initializer_list<TPxFormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  const TPxFormatArg* argv = args.begin();
  const std::size_t argc = args.size();
  std::size_t next = 0;
  std::size_t i = 0;
  const std::size_t n = format.size();
  std::string piece;

  while (i < n) {
    std::size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    if (i >= n) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
    if (format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }

    // The bounds check happens here, so an index prefix past the end raises once the argument is
    // needed.
    auto takeArg = [&]() -> const TPxFormatArg& {
      if (next >= argc) RaiseFormat(PxRtlConsts::SArgumentMissing, format);
      return argv[next++];
    };
    // Reads digits or "*"; -1 when neither is there.
    auto readNumber = [&]() -> int {
      if (i < n && format[i] == '*') {
        ++i;
        const TPxFormatArg& a = takeArg();
        if (a.Kind() == TPxFormatArg::TKind::Signed) return static_cast<int>(a.AsSigned());
        if (a.Kind() == TPxFormatArg::TKind::Unsigned) return static_cast<int>(a.AsUnsigned());
        RaiseFormat(PxRtlConsts::SInvalidFormat, format);
      }
      if (i >= n || format[i] < '0' || format[i] > '9') return -1;
      long long v = 0;
      while (i < n && format[i] >= '0' && format[i] <= '9') {
        v = v * 10 + (format[i] - '0');
        // Checked after every digit, so v can't overflow however long the digit run is.
        if (v > 1000000) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
        ++i;
      }
      return static_cast<int>(v);
    };

    // [index:]
    int number = readNumber();
    // The first number is an index if a colon follows, otherwise the width. Resetting it to -1
    // lets the "-" and width be read next, as in "%1:-8d".
    if (i < n && format[i] == ':') {
      if (number < 0) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
      next = static_cast<std::size_t>(number);
      ++i;
      number = -1;
    }
    bool left = false;
    if (number < 0 && i < n && format[i] == '-') {
      left = true;
      ++i;
    }
    int width = number >= 0 ? number : readNumber();
    int precision = -1;
    if (i < n && format[i] == '.') {
      ++i;
      precision = readNumber();
      // A point without digits means precision 0, while -1 stands for no point at all and selects
      // the defaults of each type.
      if (precision < 0) precision = 0;
    }
    if (i >= n) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
    const char type = AsciiUpper(format[i++]);
    // The value is taken after any "*" arguments, so "%*.*f" consumes width, precision and value
    // in that order.
    const TPxFormatArg& arg = takeArg();
    using K = TPxFormatArg::TKind;
    const bool integer = arg.Kind() == K::Signed || arg.Kind() == K::Unsigned;

    piece.clear();
    switch (type) {
      case 'D':
        if (!integer) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
        if (arg.Kind() == K::Signed && arg.AsSigned() < 0) {
          piece.push_back('-');
          // Negating in unsigned arithmetic also handles the lowest 64-bit value, which has no
          // positive signed counterpart. The sign isn't counted as a digit: "%.3d" of -5 gives
          // "-005".
          AppendUnsigned(piece, std::uint64_t(0) - static_cast<std::uint64_t>(arg.AsSigned()), 10,
                         precision);
        } else {
          AppendUnsigned(piece,
                         arg.Kind() == K::Signed ? std::uint64_t(arg.AsSigned()) : arg.AsUnsigned(),
                         10, precision);
        }
        break;
      case 'U':
        if (!integer) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
        AppendUnsigned(piece, AsWidthBits(arg), 10, precision);
        break;
      case 'X':
        if (!integer) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
        AppendUnsigned(piece, AsWidthBits(arg), 16, precision);
        break;
      case 'S': {
        if (arg.Kind() != K::String) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
        std::string_view s = arg.AsString();
        // The strict comparison keeps s[cut] inside the string. With precision 2, "a" followed by
        // a two-byte character is cut back to "a".
        if (precision >= 0 && static_cast<std::size_t>(precision) < s.size()) {
          std::size_t cut = static_cast<std::size_t>(precision);
          // Never cut a UTF-8 sequence in two.
          while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
          s = s.substr(0, cut);
        }
        piece.append(s);
        break;
      }
      case 'F':
      case 'E':
      case 'G':
      case 'N':
        if (arg.Kind() != K::Float) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
        piece = FormatFloat(type, arg.AsFloat(), precision);
        break;
      case 'P':
        if (arg.Kind() != K::Pointer) RaiseFormat(PxRtlConsts::SInvalidFormat, format);
        // Padded to the full pointer width, 16 digits for 8-byte pointers; a given precision is
        // ignored.
        AppendUnsigned(piece, reinterpret_cast<std::uintptr_t>(arg.AsPointer()), 16,
                       static_cast<int>(sizeof(void*) * 2));
        break;
      default:
        RaiseFormat(PxRtlConsts::SInvalidFormat, format);
    }
    // Width is a minimum in bytes, and longer text isn't cut. Testing for a positive width first
    // keeps a negative one from "*" from becoming a huge unsigned count.
    if (width > 0 && static_cast<std::size_t>(width) > piece.size()) {
      std::size_t pad = static_cast<std::size_t>(width) - piece.size();
      if (left) {
        out.append(piece);
        out.append(pad, ' ');
      } else {
        out.append(pad, ' ');
        out.append(piece);
      }
    } else {
      out.append(piece);
    }
  }
  return out;
}

}  // namespace Praxo
