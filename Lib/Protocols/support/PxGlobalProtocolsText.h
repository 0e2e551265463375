// The small routines the protocol units share: text scanning and trimming, byte packing of 16-
// and 32-bit values, temporary and unique file names, file look-ups, host-name tests and the
// clock.
//
// Positions are 0-based byte offsets into UTF-8 text, std::string::npos for "not found"; lengths
// and counts of the scanning routines are bytes too. Routines that count characters (RightStr,
// PadString, CharRange, the two-character packers) count code points. No text routine raises for
// malformed input.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/PxStrings.h"
#include "system/PxGlobal.h"

namespace Praxo {

/// A line reader: returns the next line.
using TPxReadLnFunction = std::function<std::string()>;
/// A notification that carries a text.
using TStringEvent = std::function<void(void* sender, const std::string& text)>;

/// A reference-counted object whose count is managed by hand: _AddRef and _Release are public,
/// and the object deletes itself when _Release brings the count to 0. Create it with new and hand
/// it on with _AddRef; an object whose count never rose is deleted by its creator.
class TPxInterfacedObject {
 public:
  TPxInterfacedObject() = default;
  TPxInterfacedObject(const TPxInterfacedObject&) = delete;
  TPxInterfacedObject& operator=(const TPxInterfacedObject&) = delete;
  virtual ~TPxInterfacedObject() = default;

  int _AddRef() noexcept { return ++FRefCount; }
  int _Release() noexcept {
    int count = --FRefCount;
    if (count == 0) delete this;
    return count;
  }
  int RefCount() const noexcept { return FRefCount.load(); }

 private:
  std::atomic<int> FRefCount{0};
};

namespace PxGlobalProtocols {

/// Whether the text holds CR, LF or NUL, which no header line may carry. Every header line
/// written and read is scanned, so eight bytes are looked at together: a word with no byte
/// below 14 holds none of the three.
inline bool HasLineBreakOrNul(std::string_view text) noexcept {
  auto isBreak = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (((word - 0x0E0E0E0E0E0E0E0EULL) & ~word & 0x8080808080808080ULL) == 0) continue;
    for (int i = 0; i < 8; ++i)
      if (isBreak(p[i])) return true;
  }
  for (; n > 0; ++p, --n)
    if (isBreak(*p)) return true;
  return false;
}

// ---- text ----

/// When the text begins with a double quote: the text after it up to the next double quote (the
/// rest is dropped; everything when no closing quote follows). Any other text unchanged.
std::string UnquotedStr(std::string_view text);
/// The last count characters; the whole text when count is negative or not less than its length.
std::string RightStr(std::string_view text, int count);
/// The text followed by as many pad characters as make it length characters long.
std::string PadString(std::string_view text, int length, char32_t padChar);
/// Leading blanks removed, everything lower case, then the first letter upper case (ASCII).
std::string UpCaseFirst(std::string_view text);
/// The part before the first tab or space upper-cased, the rest unchanged; the whole text
/// upper-cased when it holds no tab or space or begins with one.
std::string UpCaseFirstWord(std::string_view text);
/// Every character from first to last inclusive, in order; empty when last < first.
std::string CharRange(char32_t first, char32_t last);
/// Whether the text begins with the prefix, ignoring case, and the prefix ends on a character
/// boundary of the text.
bool StartsWith(std::string_view text, std::string_view prefix) noexcept;
/// Position of the first character of the text, from start and within length bytes (npos: the
/// rest), that is one of chars; npos when none or when chars is empty.
std::size_t FindFirstOf(std::string_view chars, std::string_view text,
                        std::size_t length = std::string::npos, std::size_t start = 0) noexcept;
/// Position of the first character in that range that is not one of chars; start itself when
/// chars is empty; npos when none or when the range is empty.
std::size_t FindFirstNotOf(std::string_view chars, std::string_view text,
                           std::size_t length = std::string::npos, std::size_t start = 0) noexcept;
/// The text without the leading and trailing characters that are one of chars.
std::string TrimAllOf(std::string_view chars, std::string_view text);
/// Position of the last occurrence of sub that begins at or before start (npos: the end of the
/// text), ignoring case; npos when none.
std::size_t RPos(std::string_view sub, std::string_view text,
                 std::size_t start = std::string::npos) noexcept;
/// Appends every piece of the text between separators (exact case, not trimmed), then the
/// remainder, also when it is empty.
void BreakApart(std::string_view text, std::string_view separator, TStrings& list);
/// Clears the list and adds the text's comma-separated items: a comma inside the first quoted
/// stretch of an item does not split it; items are trimmed, empty ones dropped, quotes kept.
void CommaSeparatedToStringList(TStrings& list, std::string_view text);

/// Texts read as false and as true by PraxoStrToBool ("FALSE" and "TRUE"; applications may add).
extern std::vector<std::string> PraxoFalseBoolStrs;
extern std::vector<std::string> PraxoTrueBoolStrs;
/// False or true when the text is one of those (ignoring case); otherwise whether the text as a
/// whole number is not 0. Text that is no number raises EConvertError.
bool PraxoStrToBool(std::string_view text);

bool IsHex(char32_t ch) noexcept;
bool IsBinary(char32_t ch) noexcept;
/// Each character gives the lowest bit of its code, most significant first, into 32 bits.
std::uint32_t BinStrToInt(std::string_view text) noexcept;
/// 32 characters "0" or "1", most significant bit first.
std::string IntToBin(std::uint32_t value);
/// The text with its ABNF numeric escapes (%d65, %x41.42, %b1000001) replaced by the characters.
std::string ABNFToText(std::string_view text);
/// Joins path to basePath, collapses doubled delimiters and resolves "." and ".." segments, never
/// above the root (see the unit for the exact rules).
std::string ProcessPath(std::string_view basePath, std::string_view path,
                        std::string_view delimiter = "/");
/// Wraps a line: once a line passes maxCol it is cut after the last break character seen outside
/// double quotes and the break text is inserted; an existing break text counts as a cut.
std::string PraxoWrapText(std::string_view line, std::string_view breakStr,
                          std::string_view breakChars, int maxCol);

// ---- byte packing (network order is big-endian) ----

void CopyBytesToHostUInt16(const TPxBytes& bytes, std::size_t index, std::uint16_t& value);
void CopyBytesToHostUInt32(const TPxBytes& bytes, std::size_t index, std::uint32_t& value);
/// Store the value big-endian at index (the bytes grow when needed).
void CopyTPxNetworkUInt16(std::uint16_t value, TPxBytes& bytes, std::size_t index);
void CopyTPxNetworkUInt32(std::uint32_t value, TPxBytes& bytes, std::size_t index);
/// bytes[index] = low byte, bytes[index + 1] = high byte (the bytes grow when needed).
void UInt16ToTwoBytes(std::uint16_t value, TPxBytes& bytes, std::size_t index);
/// Characters whose codes are the value's bytes, low byte first.
std::string UInt16ToStr(std::uint16_t value);
std::string UInt32ToFourChar(std::uint32_t value);
/// The 16-bit value whose low byte is the first character's code and high byte the second's; 0
/// for a text of fewer than two characters.
std::uint16_t StrToWord(std::string_view text) noexcept;
std::uint16_t TwoCharToUInt16(char32_t char1, char32_t char2) noexcept;
/// The 32-bit value whose bytes, least significant first, are b1 to b4, and the reverse.
std::uint32_t OrdFourByteToUInt32(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                  std::uint8_t b4) noexcept;
void UInt32ToOrdFourByte(std::uint32_t value, std::uint8_t& b1, std::uint8_t& b2, std::uint8_t& b3,
                         std::uint8_t& b4) noexcept;
std::uint32_t ROL(std::uint32_t value, std::uint32_t count) noexcept;
std::uint32_t ROR(std::uint32_t value, std::uint32_t count) noexcept;

/// The same routines under their older names.
inline void CopyBytesToHostWord(const TPxBytes& bytes, std::size_t index, std::uint16_t& value) {
  CopyBytesToHostUInt16(bytes, index, value);
}
inline void CopyBytesToHostLongWord(const TPxBytes& bytes, std::size_t index,
                                    std::uint32_t& value) {
  CopyBytesToHostUInt32(bytes, index, value);
}
inline void CopyTPxNetworkWord(std::uint16_t value, TPxBytes& bytes, std::size_t index) {
  CopyTPxNetworkUInt16(value, bytes, index);
}
inline void CopyTPxNetworkLongWord(std::uint32_t value, TPxBytes& bytes, std::size_t index) {
  CopyTPxNetworkUInt32(value, bytes, index);
}
inline void WordToTwoBytes(std::uint16_t value, TPxBytes& bytes, std::size_t index) {
  UInt16ToTwoBytes(value, bytes, index);
}
inline std::string WordToStr(std::uint16_t value) {
  return UInt16ToStr(value);
}
inline std::string LongWordToFourChar(std::uint32_t value) {
  return UInt32ToFourChar(value);
}
inline std::uint16_t TwoCharToWord(char32_t char1, char32_t char2) noexcept {
  return TwoCharToUInt16(char1, char2);
}
inline std::uint32_t OrdFourByteToLongWord(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                           std::uint8_t b4) noexcept {
  return OrdFourByteToUInt32(b1, b2, b3, b4);
}
inline void LongWordToOrdFourByte(std::uint32_t value, std::uint8_t& b1, std::uint8_t& b2,
                                  std::uint8_t& b3, std::uint8_t& b4) noexcept {
  UInt32ToOrdFourByte(value, b1, b2, b3, b4);
}

// ---- files ----

/// The temporary directory ($TMPDIR when it names an absolute path, else "/tmp") with a trailing
/// "/", read once when first asked for.
const std::string& GPxTempPath();
/// The same, read from the environment now.
std::string PraxoSystemTempPath();

/// Copies the file, overwriting an existing destination; whether it worked.
bool CopyFileTo(std::string_view source, std::string_view destination);
/// GetUniqueFileName of the directory (empty: the temporary directory), "Praxo" and ".tmp".
std::string MakeTempFilename(std::string_view directory = {});
/// A new file name: the directory (only when it exists), the prefix, a counter in at least eight
/// upper-case hexadecimal digits and the extension (a "." put in front when missing). The file is
/// created empty, exclusively and readable by its owner only, so that nobody can plant a file or
/// a link under the name between this call and its use. When the file cannot be made for another
/// reason than an existing name (no right, no such folder) the name is returned uncreated, so the
/// caller's own open reports the error.
std::string GetUniqueFileName(std::string_view directory, std::string_view prefix,
                              std::string_view extension);
/// Whether the path ends with ":" or ":\".
bool IsVolume(std::string_view path) noexcept;
/// Size of the file; -1 for a volume, a missing name or a directory.
std::int64_t FileSizeByName(std::string_view fileName);
/// Last write time of the file as a UTC date-time, to two seconds; -1 for a volume or a missing
/// name.
TDateTime GetGMTDateByName(std::string_view fileName);

// ---- hosts ----

/// Whether the text is a dotted IPv4 address or an IPv6 address.
bool IsValidIP(std::string_view text);
/// True unless the text begins with "." or is an IP address.
bool IsHostname(std::string_view text);
/// The text from its first "." on, dot included; the whole text without a dot.
std::string DomainName(std::string_view hostName);
bool IsTopDomain(std::string_view text);
bool IsDomain(std::string_view text);
bool IsFQDN(std::string_view text);
/// The machine's node name up to its first "."; empty when it cannot be read.
std::string PraxoComputerName();

// ---- clock ----

/// Sets the system clock to a local date-time; false when it is refused (no right to set it).
bool PraxoSetLocalTime(TDateTime value);
/// How PraxoSetLocalTime sets the clock: clock_settime(CLOCK_REALTIME) by default. Returns 0 on
/// success. Replaceable (tests install their own so that the machine's clock is never touched);
/// an empty function restores the default.
using TPxSetClockFunction = std::function<int(const struct timespec& utc)>;
void PxSetClockFunction(TPxSetClockFunction setter);
/// The current UTC time as 100-nanosecond intervals since 1601-01-01.
std::uint64_t GetClockValue() noexcept;

}  // namespace PxGlobalProtocols
}  // namespace Praxo
