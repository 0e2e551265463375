// Text formatting with the platform's specifiers: %[index:][-][width][.precision]type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace Praxo {

/// One argument of PraxoFormat. It refers to string arguments without copying them, so it lives
/// only as long as the call it is built for.
class TPxFormatArg {
 public:
  enum class TKind { Signed, Unsigned, Float, String, Pointer };

  template <class T>
  requires std::is_integral_v<T> && std::is_signed_v<T> &&
      (!std::is_same_v<T, char>)constexpr TPxFormatArg(T value) noexcept
      : FKind(TKind::Signed), FBytes(sizeof(T)), FSigned(value) {}
  template <class T>
  requires std::is_integral_v<T> && std::is_unsigned_v<T> &&
      (!std::is_same_v<T, char>)constexpr TPxFormatArg(T value) noexcept
      : FKind(TKind::Unsigned), FBytes(sizeof(T)), FUnsigned(value) {}
  constexpr TPxFormatArg(double value) noexcept : FKind(TKind::Float), FFloat(value) {}
  constexpr TPxFormatArg(float value) noexcept : FKind(TKind::Float), FFloat(value) {}
  constexpr TPxFormatArg(long double value) noexcept
      : FKind(TKind::Float), FFloat(static_cast<double>(value)) {}
  /// A character formats as a one-character string.
  constexpr TPxFormatArg(char value) noexcept : FKind(TKind::String), FChar(value), FIsChar(true) {}
  constexpr TPxFormatArg(const char* value) noexcept
      : FKind(TKind::String), FString(value ? std::string_view(value) : std::string_view()) {}
  TPxFormatArg(const std::string& value) noexcept : FKind(TKind::String), FString(value) {}
  constexpr TPxFormatArg(std::string_view value) noexcept : FKind(TKind::String), FString(value) {}
  constexpr TPxFormatArg(const void* value) noexcept : FKind(TKind::Pointer), FPointer(value) {}
  constexpr TPxFormatArg(std::nullptr_t) noexcept : FKind(TKind::Pointer), FPointer(nullptr) {}

  TKind Kind() const noexcept { return FKind; }
  int Bytes() const noexcept { return FBytes; }
  std::int64_t AsSigned() const noexcept { return FSigned; }
  std::uint64_t AsUnsigned() const noexcept { return FUnsigned; }
  double AsFloat() const noexcept { return FFloat; }
  std::string_view AsString() const noexcept {
    return FIsChar ? std::string_view(&FChar, 1) : FString;
  }
  const void* AsPointer() const noexcept { return FPointer; }

 private:
  TKind FKind;
  int FBytes = 8;
  union {
    std::int64_t FSigned;
    std::uint64_t FUnsigned;
    double FFloat;
    const void* FPointer;
    char FChar;
  };
  std::string_view FString;
  bool FIsChar = false;
};

/// Formats the arguments into the text.
///   %d  signed or unsigned integer; precision = at least that many digits ("%.2d" of 5 is "05")
///   %u  integer as unsigned (a negative value as the two's complement of its own width)
///   %x  %X  integer in upper-case hexadecimal; precision = at least that many digits
///   %s  string (or character); precision = at most that many bytes
///   %f  %e  %g  %n  floating point: fixed (precision 2 by default), scientific ("1.5E+003"),
///       general (15 significant digits), fixed with thousands separators
///   %p  pointer as hexadecimal digits
///   %%  a percent sign
/// "index:" picks the argument (0-based; later specifiers go on from there), "-" aligns left in
/// the width, "*" for width or precision takes the next argument. A missing argument or one that
/// does not fit the type raises EConvertError.
std::string PraxoFormat(std::string_view format, std::initializer_list<TPxFormatArg> args = {});

}  // namespace Praxo
