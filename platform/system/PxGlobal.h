// The system package's general services: text routines, UTF-8 helpers, bytes, time and clock,
// locks, run-time library loading and the library version.
//
// Positions are 0-based byte offsets into UTF-8 text; "not found" is std::string::npos. Case-
// insensitive routines fold the ASCII letters only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/PxDateTime.h"
#include "rtl/PxSync.h"
#include "system/PxException.h"

namespace Praxo {

class TPxTextEncoding;
class TStrings;
using IPxTextEncoding = std::shared_ptr<const TPxTextEncoding>;

inline constexpr std::size_t npos = std::string::npos;

// ---------------------------------------------------------------------------------------------
// Text

/// The text before the first delimiter. With deleteDelim, text keeps what follows the delimiter;
/// when the delimiter is absent (or empty) the whole text is returned and, with deleteDelim, text
/// becomes empty. Without deleteDelim, text is left as it is.
std::string Fetch(std::string& text, std::string_view delimiter = " ", bool deleteDelim = true,
                  bool caseSensitive = true);

bool TextIsSame(std::string_view a, std::string_view b) noexcept;
bool TextStartsWith(std::string_view text, std::string_view prefix) noexcept;
bool TextEndsWith(std::string_view text, std::string_view suffix) noexcept;

/// The index of the first element equal to text (ignoring case unless caseSensitive), or -1.
template <class Range>
int PosInStrArray(std::string_view text, const Range& values, bool caseSensitive = true) {
  int index = 0;
  for (const auto& v : values) {
    std::string_view value(v);
    if (caseSensitive ? value == text : TextIsSame(value, text)) return index;
    ++index;
  }
  return -1;
}
inline int PosInStrArray(std::string_view text, std::initializer_list<std::string_view> values,
                         bool caseSensitive = true) {
  return PosInStrArray<std::initializer_list<std::string_view>>(text, values, caseSensitive);
}

/// Position of sub in text at or after start, exact case; npos when absent or sub is empty.
std::size_t PraxoPos(std::string_view sub, std::string_view text, std::size_t start = 0) noexcept;

/// Whether the byte at index is one of set / is ch; false past the end.
bool CharIsInSet(std::string_view text, std::size_t index, std::string_view set) noexcept;
bool CharEquals(std::string_view text, std::size_t index, char ch) noexcept;

/// Decimal digits only; empty text is not numeric. The ranged form looks at the bytes from start,
/// at most length of them (capped at the end of the text).
bool IsNumeric(char ch) noexcept;
bool IsNumeric(std::string_view text) noexcept;
bool IsNumeric(std::string_view text, std::size_t length, std::size_t start = 0) noexcept;
bool IsAlpha(char ch) noexcept;
bool IsAlpha(std::string_view text) noexcept;  ///< ASCII letters only; empty is false
bool IsAlphaNumeric(char ch) noexcept;
bool IsHexDigit(char ch) noexcept;

/// Integer text: blanks around it are ignored, an optional sign, then decimal digits, or
/// hexadecimal digits after "$", "0x" or "0X". The forms with a default never raise and give the
/// default for anything else (or a value out of range); the one-argument forms raise
/// EConvertError.
int PraxoStrToInt(std::string_view text, int defaultValue) noexcept;
std::int64_t PraxoStrToInt64(std::string_view text, std::int64_t defaultValue) noexcept;
int PraxoStrToInt(std::string_view text);
std::int64_t PraxoStrToInt64(std::string_view text);
std::int64_t PraxoStrToStreamSize(std::string_view text, std::int64_t defaultValue) noexcept;

/// Removes count bytes at index (clipped to the text).
void PxDelete(std::string& text, std::size_t index, std::size_t count);

/// Every occurrence of from replaced by to (left to right, not rescanned); empty from changes
/// nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

/// Applies the pairs olds[i] -> news[i] in order, each over the whole text.
std::string StringsReplace(std::string_view text, const std::vector<std::string>& olds,
                           const std::vector<std::string>& news);
std::string StringsReplace(std::string_view text, std::initializer_list<std::string_view> olds,
                           std::initializer_list<std::string_view> news);

/// Splits text at each delimiter into list (cleared first). With trim, the pieces are trimmed and
/// empty ones dropped (so runs of blanks separate words and no empty words arise); without trim
/// every piece is kept. Empty text gives no pieces.
void SplitDelimitedString(std::string_view text, std::vector<std::string>& list, char delimiter,
                          bool trim);
void SplitDelimitedString(std::string_view text, TStrings& list, char delimiter, bool trim);

/// Appends "name=value" to the list.
void PraxoAddPair(TStrings& list, std::string_view name, std::string_view value);

/// Byte order comparison: negative, 0 or positive.
int PraxoCompareStr(std::string_view a, std::string_view b) noexcept;
std::string PraxoLowerCase(std::string_view text);
std::string PraxoUpperCase(std::string_view text);
/// Removes blanks and control characters (bytes up to " ") at both ends.
std::string_view PraxoTrimView(std::string_view text) noexcept;
std::string PraxoTrim(std::string_view text);

template <class T>
constexpr T PraxoMin(T a, T b) {
  return b < a ? b : a;
}
template <class T>
constexpr T PraxoMax(T a, T b) {
  return a < b ? b : a;
}

/// Bytes left in text (or bytes) from index, capped by length.
std::size_t PraxoLength(std::string_view text, std::size_t length = npos,
                        std::size_t index = 0) noexcept;

// ---------------------------------------------------------------------------------------------
// UTF-8 code points

inline constexpr char32_t PxReplacementChar = 0xFFFD;

/// Decodes the code point at pos and moves pos past it. A malformed sequence (bad lead byte,
/// missing or bad continuation, overlong form, surrogate, value above U+10FFFF) gives U+FFFD and
/// moves pos past the longest valid prefix of it (at least one byte). pos must be < text.size().
char32_t DecodeUTF8(std::string_view text, std::size_t& pos) noexcept;
/// Appends the UTF-8 form of cp (surrogates and values above U+10FFFF become U+FFFD).
void AppendUTF8(std::string& out, char32_t cp);
std::string CodePointToUTF8(char32_t cp);
/// Number of code points (a malformed sequence counts as one).
std::size_t UTF8Length(std::string_view text) noexcept;
bool IsValidUTF8(std::string_view text) noexcept;
/// Length of the leading run of bytes below 0x80.
std::size_t AsciiPrefixLength(const void* data, std::size_t size) noexcept;
/// Length of the leading run of complete well-formed sequences (those IsValidUTF8 accepts): it
/// ends before the first malformed sequence or one cut by the end.
std::size_t ValidUTF8PrefixLength(const void* data, std::size_t size) noexcept;
/// The text with every malformed sequence replaced by U+FFFD.
std::string SanitizeUTF8(std::string_view text);
/// Byte length of the sequence a lead byte begins (1 for bytes that cannot lead).
std::size_t UTF8SequenceLength(unsigned char lead) noexcept;
/// Converts to and from UTF-16 code units (lone surrogates decode to U+FFFD).
std::u16string UTF8ToUTF16(std::string_view text);
std::string UTF16ToUTF8(std::u16string_view text);

// ---------------------------------------------------------------------------------------------
// Bytes

using TPxBytes = std::vector<std::uint8_t>;

/// Text to bytes in the encoding (nullptr: the default encoding).
TPxBytes ToBytes(std::string_view text, IPxTextEncoding encoding = nullptr);
TPxBytes ToBytes(const char* text, IPxTextEncoding encoding = nullptr);
TPxBytes ToBytes(const std::string& text, IPxTextEncoding encoding = nullptr);
/// A character or number as its bytes in host order.
TPxBytes ToBytes(char value);
TPxBytes ToBytes(std::uint8_t value);
TPxBytes ToBytes(std::int16_t value);
TPxBytes ToBytes(std::uint16_t value);
TPxBytes ToBytes(std::int32_t value);
TPxBytes ToBytes(std::uint32_t value);
TPxBytes ToBytes(std::int64_t value);
TPxBytes ToBytes(std::uint64_t value);

/// Bytes to text in the encoding (nullptr: the default encoding). The ranged form takes count
/// bytes from index (npos: the rest), clipped to the bytes there are.
std::string BytesToString(const TPxBytes& bytes, IPxTextEncoding encoding = nullptr);
std::string BytesToString(const TPxBytes& bytes, std::size_t index, std::size_t count,
                          IPxTextEncoding encoding = nullptr);
/// Bytes as 8-bit text, one character per byte (U+0000-U+00FF).
std::string BytesToStringRaw(const TPxBytes& bytes, std::size_t index = 0,
                             std::size_t count = npos);

std::size_t PraxoLength(const TPxBytes& bytes, std::size_t length = npos,
                        std::size_t index = 0) noexcept;

void AppendByte(TPxBytes& bytes, std::uint8_t value);
/// Appends count bytes of src from index (npos: the rest), clipped to src.
void AppendBytes(TPxBytes& bytes, const TPxBytes& src, std::size_t index = 0,
                 std::size_t count = npos);
void AppendString(TPxBytes& bytes, std::string_view text, IPxTextEncoding encoding = nullptr);

/// Copies count bytes of src from srcIndex into dst at dstIndex. The count is clipped to what src
/// has there; dst grows when the copy reaches past its end.
void CopyTPxBytes(const TPxBytes& src, std::size_t srcIndex, TPxBytes& dst, std::size_t dstIndex,
                  std::size_t count);
/// Copies the encoded bytes of text (from its byte srcIndex, count bytes of it) into dst at
/// dstIndex, growing dst as needed.
void CopyTPxString(std::string_view text, std::size_t srcIndex, TPxBytes& dst, std::size_t dstIndex,
                   std::size_t count = npos, IPxTextEncoding encoding = nullptr);
/// Numbers into dst at index in host order (dst grows as needed).
void CopyTPxByte(std::uint8_t value, TPxBytes& dst, std::size_t index);
void CopyTPxUInt16(std::uint16_t value, TPxBytes& dst, std::size_t index);
void CopyTPxUInt32(std::uint32_t value, TPxBytes& dst, std::size_t index);
void CopyTPxUInt64(std::uint64_t value, TPxBytes& dst, std::size_t index);

/// Numbers read at index in host order; reading past the end raises EListError.
std::uint16_t BytesToUInt16(const TPxBytes& bytes, std::size_t index = 0);
std::uint32_t BytesToUInt32(const TPxBytes& bytes, std::size_t index = 0);
std::uint64_t BytesToUInt64(const TPxBytes& bytes, std::size_t index = 0);
/// Two bytes in memory order, the first one low.
constexpr std::uint16_t TwoByteToUInt16(std::uint8_t first, std::uint8_t second) noexcept {
  return static_cast<std::uint16_t>(first | (second << 8));
}

/// Position of the first byte equal to value at or after start; npos when absent.
std::size_t ByteIndex(std::uint8_t value, const TPxBytes& bytes, std::size_t start = 0) noexcept;
/// Position of the byte sequence sub in bytes at or after start; npos when absent or sub empty.
std::size_t ByteSequenceIndex(const TPxBytes& sub, const TPxBytes& bytes,
                              std::size_t start = 0) noexcept;

// ---------------------------------------------------------------------------------------------
// IP versions and IPv6 addresses

enum class TPxIPVersion { Id_IPv4, Id_IPv6 };

/// The eight 16-bit groups of an IPv6 address, first group first, each as its numeric value.
using TPxIPv6Address = std::array<std::uint16_t, 8>;

/// Writes the address as 16 bytes in network order (the wire form) into dst at index.
void CopyTPxIPV6Address(const TPxIPv6Address& address, TPxBytes& dst, std::size_t index);
/// Reads 16 bytes in network order at index; reading past the end raises EListError.
TPxIPv6Address BytesToIPv6(const TPxBytes& bytes, std::size_t index = 0);
/// The RFC 5952 text form: lower case, leading zeros dropped, the longest run (of two or more)
/// of zero groups, the first of equal runs, written "::".
std::string IPv6AddressToStr(const TPxIPv6Address& address);

// ---------------------------------------------------------------------------------------------
// Time and clock. TDateTime (run-time layer): days since 1899-12-30, the time of day as the
// fraction.

/// UTC <-> local time with the offset in force at the given moment (the process's TZ).
TDateTime UTCTimeToLocalTime(TDateTime value);
TDateTime LocalTimeToUTCTime(TDateTime value);
/// The local time's offset from UTC now, as a fraction of a day (east positive).
TDateTime OffsetFromUTC();
TDateTime AddMSecToTime(TDateTime value, std::int64_t milliseconds);

/// "Sun, 06 Nov 1994 08:49:37 GMT" (RFC 1123) of a local time.
std::string LocalDateTimeToHttpStr(TDateTime value);
/// RFC 822 form "Sun, 6 Nov 1994 09:49:37 +0100" of a local time with its offset; with
/// useGMTStr the same moment in UTC ending in "GMT".
std::string LocalDateTimeToGMT(TDateTime value, bool useGMTStr = false);
/// Cookie date of a local time: "Sun, 06-Nov-1994 08:49:37 GMT" (dash form) or
/// "Sun, 06 Nov 1994 08:49:37 GMT".
std::string LocalDateTimeToCookieStr(TDateTime value, bool useDashForm = true);
/// IMAP date-time of a local time, in UTC: "06-Nov-1994 08:49:37 +0000".
std::string DateTimeGMTToImapStr(TDateTime value);

/// Conversions between TDateTime and seconds since 1970-01-01 (both in the same zone).
std::int64_t DateTimeToUnixSeconds(TDateTime value) noexcept;
TDateTime UnixSecondsToDateTime(std::int64_t seconds) noexcept;

/// A 64-bit millisecond tick count of a clock that never goes back.
std::uint64_t Ticks64() noexcept;
/// Milliseconds since a tick count taken earlier.
std::uint64_t GetElapsedTicks(std::uint64_t startTicks) noexcept;
void PraxoSleep(std::uint32_t milliseconds);

// ---------------------------------------------------------------------------------------------
// Locks, libraries, platform

/// A re-entrant lock: the thread that holds it may enter it again (and leaves as often).
/// Enter/Leave/TryEnter, and lock/unlock for std::lock_guard.
class TPxCriticalSection : public TCriticalSection {
 public:
  TPxCriticalSection() = default;
};

/// Loads a shared library (dlopen with RTLD_NOW); nullptr when it cannot be loaded.
void* PxLoadLibrary(const std::string& fileName);
void PxFreeLibrary(void* library) noexcept;
/// The entry point of a loaded library by name; nullptr when the library has none.
void* LoadLibFunction(void* library, const char* name) noexcept;
/// Why the last PxLoadLibrary or LoadLibFunction of this thread failed: 0 after a success,
/// PxLibErrorModNotFound, PxLibErrorProcNotFound or PxLibErrorInvalidHandle (no library given),
/// with the loader's text.
inline constexpr int PxLibErrorInvalidHandle = 6;
inline constexpr int PxLibErrorModNotFound = 126;
inline constexpr int PxLibErrorProcNotFound = 127;
int PxLastLibError() noexcept;
std::string PxLastLibErrorText();

/// No Windows platform here: the value matches none of the Windows platform ids.
inline constexpr int PraxoWindowsPlatform = -1;

/// The library's version text ("0.1.0").
std::string GetPraxoVersion();

}  // namespace Praxo
