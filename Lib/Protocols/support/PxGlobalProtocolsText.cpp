/*
 * Helper routines for text, byte packing, files, host names and the system clock, written as free
 * functions. Positions and lengths of text are byte offsets, while membership tests, RightStr and
 * PadString work on whole UTF-8 code points. Most routines keep nothing between calls. The state
 * that does persist is the two word lists of PraxoStrToBool, the temp path read once, the last
 * counter used for unique file names, the installed clock setter and the last clock value handed
 * out. The two counters are atomics and the setter sits behind a mutex; the word lists have no
 * guard.
 */
#include "Protocols/support/PxGlobalProtocolsText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "rtl/PxConvert.h"
#include "system/PxStack.h"

namespace Praxo::PxGlobalProtocols {
namespace {

// Dates count days, with the time of day as the fraction, so 86400 seconds after the Unix epoch is
// 25570.0.
constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01 as a date-time
constexpr double SecsPerDay = 86400.0;

// UTF-8 continuation bytes have the bit form 10xxxxxx; stepping back over them finds the lead byte
// of a character.
bool IsContinuationByte(char c) noexcept {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The code points of a text, for membership tests of character sets.
std::u32string CodePoints(std::string_view text) {
  std::u32string result;
  // The loop has no increment of its own: DecodeUTF8 moves pos past the character it reads.
  for (std::size_t pos = 0; pos < text.size();) result += DecodeUTF8(text, pos);
  return result;
}

std::size_t CodePointCount(std::string_view text) noexcept {
  return UTF8Length(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text

std::string UnquotedStr(std::string_view text) {
  // Only a leading quote triggers unquoting. The text ends at the next quote and whatever follows
  // is dropped, so "abc"def gives abc; with no closing quote, everything after the first one is
  // returned.
  if (text.empty() || text.front() != '"') return std::string(text);
  std::size_t close = text.find('"', 1);
  if (close == std::string_view::npos) return std::string(text.substr(1));
  return std::string(text.substr(1, close - 1));
}

// Counts characters from the end, not bytes. A negative count, or one that reaches the length,
// returns the whole text.
std::string RightStr(std::string_view text, int count) {
  if (count < 0 || std::size_t(count) >= CodePointCount(text)) return std::string(text);
  std::size_t pos = text.size();
  // Each round steps back one byte and then over continuation bytes to the lead byte. For "aé" (3
  // bytes) and count 1, pos goes 3, 2, 1 and the result is "é", never half a character.
  for (int n = 0; n < count && pos > 0; ++n) {
    --pos;
    while (pos > 0 && IsContinuationByte(text[pos])) --pos;
  }
  return std::string(text.substr(pos));
}

std::string PadString(std::string_view text, int length, char32_t padChar) {
  std::string result(text);
  std::size_t have = CodePointCount(text);
  // The length is measured in code points, and text that is already long enough is returned uncut.
  // Testing length > 0 first keeps a negative length from turning into a huge unsigned bound.
  for (std::size_t n = have; length > 0 && n < std::size_t(length); ++n)
    AppendUTF8(result, padChar);
  return result;
}

std::string UpCaseFirst(std::string_view text) {
  // The whole text goes to lower case before the first letter is raised, so " hELLO" becomes
  // "Hello". Only an ASCII first letter is raised, because result[0] is a single byte.
  std::string result = LowerCase(TrimLeft(text));
  if (!result.empty()) result[0] = AsciiUpper(result[0]);
  return result;
}

std::string UpCaseFirstWord(std::string_view text) {
  std::size_t blank = text.find_first_of(" \t");
  if (blank == std::string_view::npos || blank == 0) return UpperCase(text);
  return UpperCase(text.substr(0, blank)) + std::string(text.substr(blank));
}

std::string CharRange(char32_t first, char32_t last) {
  std::string result;
  for (char32_t c = first; c <= last; ++c) {
    AppendUTF8(result, c);
    // Incrementing the largest char32_t wraps to 0, which would keep c <= last true for ever. A
    // first above last yields an empty string.
    if (c == std::numeric_limits<char32_t>::max()) break;
  }
  return result;
}

bool StartsWith(std::string_view text, std::string_view prefix) noexcept {
  if (!TextStartsWith(text, prefix)) return false;
  // A match must also end on a character boundary: if the next byte of the text is a continuation
  // byte, the prefix stopped in the middle of a character and does not count.
  return prefix.size() == text.size() || !IsContinuationByte(text[prefix.size()]);
}

// Start, length and the returned position are byte offsets, so start has to lie on a character
// boundary for the decoding to be meaningful.
std::size_t FindFirstOf(std::string_view chars, std::string_view text, std::size_t length,
                        std::size_t start) noexcept {
  if (chars.empty() || start >= text.size()) return std::string::npos;
  // Comparing against the remaining size avoids overflow in start + length when length is huge.
  // With 10 bytes and start 4, length 100 gives end 10 and length 3 gives end 7.
  std::size_t end = length >= text.size() - start ? text.size() : start + length;
  std::u32string set = CodePoints(chars);
  for (std::size_t pos = start; pos < end;) {
    std::size_t at = pos;
    if (set.find(DecodeUTF8(text, pos)) != std::u32string::npos) return at;
  }
  return std::string::npos;
}

std::size_t FindFirstNotOf(std::string_view chars, std::string_view text, std::size_t length,
                           std::size_t start) noexcept {
  if (start >= text.size() || length == 0) return std::string::npos;
  // With no characters to exclude, the character at start already qualifies; the check above has
  // made sure that it exists and that the range is not empty.
  if (chars.empty()) return start;
  std::size_t end = length >= text.size() - start ? text.size() : start + length;
  std::u32string set = CodePoints(chars);
  for (std::size_t pos = start; pos < end;) {
    std::size_t at = pos;
    if (set.find(DecodeUTF8(text, pos)) == std::u32string::npos) return at;
  }
  return std::string::npos;
}

// One forward pass finds both ends, since UTF-8 is decoded front to back. With chars " -" and text
// "- a-b -", first becomes 2 at "a" and last ends at 5 behind "b", giving "a-b"; characters of the
// set inside the kept range survive.
std::string TrimAllOf(std::string_view chars, std::string_view text) {
  std::u32string set = CodePoints(chars);
  std::size_t first = text.size(), last = 0;  // the kept range [first, last)
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t at = pos;
    if (set.find(DecodeUTF8(text, pos)) == std::u32string::npos) {
      if (first == text.size()) first = at;
      last = pos;
    }
  }
  // When no character is kept, first still equals the text size and last is 0, so this also covers
  // empty text.
  if (first >= last) return {};
  return std::string(text.substr(first, last - first));
}

std::size_t RPos(std::string_view sub, std::string_view text, std::size_t start) noexcept {
  if (sub.empty() || sub.size() > text.size()) return std::string::npos;
  std::size_t last = text.size() - sub.size();
  // start is the highest index at which a match may begin. Clamping it lets callers pass npos for
  // "from the end" and keeps start + 1 below from overflowing. For "abc" in "abcabc", npos finds 3
  // and start 2 finds 0.
  if (start > last) start = last;
  // Testing before decrementing lets the unsigned index visit 0 and then stop without wrapping.
  for (std::size_t i = start + 1; i-- > 0;) {
    if (TextIsSame(text.substr(i, sub.size()), sub)) return i;
  }
  return std::string::npos;
}

// Appends to the list without clearing it and keeps empty parts: "a,,b" adds "a", "" and "b", a
// trailing separator adds a last empty item, and empty text adds one empty item.
void BreakApart(std::string_view text, std::string_view separator, TStrings& list) {
  if (separator.empty()) {
    list.Add(text);
    return;
  }
  list.BeginUpdate();
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(separator, from)) != std::string_view::npos;
       from = at + separator.size()) {
    list.Add(text.substr(from, at - from));
  }
  list.Add(text.substr(from));
  list.EndUpdate();
}

// Unlike BreakApart, this replaces the list's contents, trims the items and drops empty ones.
void CommaSeparatedToStringList(TStrings& list, std::string_view text) {
  list.BeginUpdate();
  list.Clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    int quotes = 0;
    for (; pos < text.size(); ++pos) {
      if (text[pos] == '"') ++quotes;
      // A comma after an item's opening quote does not split it: "a,b",c gives the two items "a,b"
      // and c, with the quotes kept. If the quote is never closed, the item runs to the end of the
      // text.
      if (text[pos] == ',' && quotes != 1) break;
    }
    std::string_view item = TrimView(text.substr(start, pos - start));
    if (!item.empty()) list.Add(item);
    ++pos;  // past the comma
  }
  list.EndUpdate();
}

// These lists can be changed at run time and are read without a lock, so set them up before other
// threads convert text.
std::vector<std::string> PraxoFalseBoolStrs{"FALSE"};
std::vector<std::string> PraxoTrueBoolStrs{"TRUE"};

// The false words are tried first, so a word in both lists means false. Anything in neither list
// is converted as a number, where 0 is false and any other value true.
bool PraxoStrToBool(std::string_view text) {
  for (const auto& s : PraxoFalseBoolStrs)
    if (TextIsSame(text, s)) return false;
  for (const auto& s : PraxoTrueBoolStrs)
    if (TextIsSame(text, s)) return true;
  return StrToInt(text) != 0;
}

bool IsHex(char32_t ch) noexcept {
  // The range test must precede the narrowing cast: U+0141 cut to a char would be 0x41, the letter
  // "A", and pass as a hex digit.
  return ch < 0x80 && PxHexValue(static_cast<char>(ch)) >= 0;
}

bool IsBinary(char32_t ch) noexcept {
  return ch == '0' || ch == '1';
}

std::uint32_t BinStrToInt(std::string_view text) noexcept {
  std::uint32_t result = 0;
  for (std::size_t pos = 0; pos < text.size();)
    result = (result << 1) | (DecodeUTF8(text, pos) & 1);
  return result;
}

std::string IntToBin(std::uint32_t value) {
  // Bit 0 belongs at the right end, hence index 31 - bit: the value 5 gives 29 zeros followed by
  // "101".
  std::string result(32, '0');
  for (int bit = 0; bit < 32; ++bit)
    if (value & (std::uint32_t(1) << bit)) result[31 - bit] = '1';
  return result;
}

// Expands the numeric values of ABNF in a text, one state per notation. In "%d13.10" the "d"
// selects decimal, 13 is collected, the dot writes it and keeps the state, and the end of the text
// writes 10, giving CR LF. Each value is appended as a code point, so values from 128 up take two
// bytes.
std::string ABNFToText(std::string_view text) {
  enum class TState { Plain, Percent, Decimal, Hex, Binary } state = TState::Plain;
  std::string result;
  unsigned value = 0;
  int digits = 0;  // digits accumulated in the current value
  auto writeValue = [&] {
    // digits, not value, tells whether a number was read: "%d0" writes a NUL character, while "%d"
    // alone writes nothing.
    if (digits > 0) AppendUTF8(result, char32_t(value));
    value = 0;
    digits = 0;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (state) {
      case TState::Plain:
        // A "%" that ends the text stays literal, so the Percent state can count on a following
        // character.
        if (c == '%' && i + 1 < text.size())
          state = TState::Percent;
        else
          result += c;
        break;
      case TState::Percent:
        value = 0;
        digits = 0;
        if (c == 'd' || c == 'D')
          state = TState::Decimal;
        else if (c == 'x' || c == 'X')
          state = TState::Hex;
        else if (c == 'b' || c == 'B')
          state = TState::Binary;
        else {
          result += '%';  // the unknown escape letter is dropped
          state = TState::Plain;
        }
        break;
      default: {
        bool accumulates = false;
        if (state == TState::Decimal && c >= '0' && c <= '9') {
          // A decimal value stops before it would exceed 255, and the digit that did not fit
          // becomes plain text: "%d256" gives character 25 followed by "6".
          if (value * 10 + unsigned(c - '0') > 255) {
            writeValue();
            result += c;
            state = TState::Plain;
            break;
          }
          value = value * 10 + unsigned(c - '0');
          accumulates = true;
        } else if (state == TState::Hex && IsHex(char32_t(c)) && digits < 2) {
          value = value * 16 + unsigned(PxHexValue(c));
          accumulates = true;
        } else if (state == TState::Binary && IsBinary(char32_t(c)) && digits < 8) {
          value = value * 2 + unsigned(c - '0');
          accumulates = true;
        }
        if (accumulates) {
          ++digits;
          break;
        }
        // Any character that cannot extend the value ends it. A dot starts another value in the
        // same notation; other characters are copied and return to plain text, so "%x414" gives
        // "A" and then "4".
        writeValue();
        if (c != '.') {
          result += c;
          state = TState::Plain;
        }
        break;
      }
    }
  }
  if (state == TState::Decimal || state == TState::Hex || state == TState::Binary) writeValue();
  return result;
}

// Joins path to basePath, unless path is absolute, and resolves "..": "/a/b" with "../c" is joined
// to "/a/b/../c", the ".." removes "b", and the result is "/a/c". This is pure text work; the file
// system is not consulted.
std::string ProcessPath(std::string_view basePath, std::string_view path,
                        std::string_view delimiter) {
  if (delimiter.empty()) return std::string(basePath) + std::string(path);
  auto endsWithDelimiter = [&](std::string_view s) {
    return s.size() >= delimiter.size() && s.substr(s.size() - delimiter.size()) == delimiter;
  };
  const bool absolute = path.substr(0, delimiter.size()) == delimiter;
  // An empty path counts as ending with the delimiter, so joining "/a" with "" gives "/a/".
  const bool pathEndsWithDelimiter = path.empty() || endsWithDelimiter(path);

  std::string joined;
  if (!absolute) {
    joined = basePath;
    if (!joined.empty() && !endsWithDelimiter(joined)) joined += delimiter;
  }
  joined += path;

  // Segments with whether a delimiter followed them; doubled delimiters collapse. ".." (exactly)
  // removes the previous segment and never climbs above the root; "." segments are kept.
  const bool rooted = joined.substr(0, delimiter.size()) == delimiter;
  struct TSegment {
    // The names are views into joined, which therefore must stay unchanged until the result has
    // been built.
    std::string_view Name;
    bool Delimited;
  };
  std::vector<TSegment> segments;
  std::size_t pos = rooted ? delimiter.size() : 0;
  while (pos <= joined.size()) {
    std::size_t next = joined.find(delimiter, pos);
    std::string_view name = std::string_view(joined).substr(
        pos, next == std::string::npos ? std::string::npos : next - pos);
    bool delimited = next != std::string::npos;
    if (name == "..") {
      if (!segments.empty() && segments.back().Name != "..") {
        segments.pop_back();
      } else if (!rooted) {
        segments.push_back({name, delimited});  // a relative path keeps its leading ".."
      }
      // What remains in front of a ".." is a folder, so it gets its delimiter even if the ".."
      // came last; the trimming at the end removes it where the caller's path had none.
      if (!segments.empty()) segments.back().Delimited = true;
    } else if (!name.empty()) {
      segments.push_back({name, delimited});
    } else if (delimited && !segments.empty()) {
      segments.back().Delimited = true;
    }
    if (next == std::string::npos) break;
    pos = next + delimiter.size();
  }

  std::string result = rooted ? std::string(delimiter) : std::string();
  for (const auto& s : segments) {
    result += s.Name;
    if (s.Delimited) result += delimiter;
  }
  // "/a/b" with ".." leaves "/a/", which is cut to "/a" because the path did not end with a
  // delimiter. A result that is only the root delimiter is kept.
  if (result != delimiter && endsWithDelimiter(result) && !pathEndsWithDelimiter)
    result.resize(result.size() - delimiter.size());
  return result;
}

// Inserts breakStr after break characters so that lines keep to maxCol, counted in bytes; no input
// is removed. For "aaa bbb ccc", a blank as break character and maxCol 5, the column reaches 6 at
// the first "b", the piece up to the blank is written, then breakStr, and scanning goes on, giving
// lines "aaa ", "bbb " and "ccc". A word without a break point stays whole and may run over.
std::string PraxoWrapText(std::string_view line, std::string_view breakStr,
                          std::string_view breakChars, int maxCol) {
  // 1-based positions as in the algorithm's statement: at(i) is the character at position i.
  const long long len = static_cast<long long>(line.size());
  auto at = [&](long long i) { return line[std::size_t(i - 1)]; };
  // Indexing through unsigned char matters, since bytes from 0x80 up could be negative as plain
  // char.
  bool breakTable[256] = {};
  for (char ch : breakChars) breakTable[static_cast<unsigned char>(ch)] = true;
  auto isBreakChar = [&](char ch) { return breakTable[static_cast<unsigned char>(ch)]; };
  std::string result;
  result.reserve(line.size() + line.size() / 8 + breakStr.size());
  // p is the scan position, c the column, s the start of the piece not yet written, and b the last
  // break point. A break needs b > s; after each one both are set to the same position, so a new
  // break point must be found first.
  long long p = 1, c = 1, s = 1, b = 0;
  bool inQuotes = false, existingBreak = false;
  while (p <= len) {
    const char x = at(p);
    if (!breakStr.empty() && x == breakStr.front()) {
      if (!inQuotes) {
        // A break already in the text ends the piece at once, whatever the column; p moves to its
        // last character so that the break is written along with the piece and not added again.
        existingBreak = TextIsSame(line.substr(std::size_t(p - 1), breakStr.size()), breakStr);
        if (existingBreak) {
          p += static_cast<long long>(breakStr.size()) - 1;
          b = p;
        }
      }
    } else if (isBreakChar(x) && !inQuotes) {
      b = p;
    } else if (x == '"') {
      // No break happens while inside quotes. An overflow there waits for the closing quote and
      // then uses the last break point recorded before the quoted part.
      inQuotes = !inQuotes;
    } else if (x == '\\' && inQuotes && p < len) {
      // A quoted pair: the escaped character (an escaped quote too) stays inside the quotes.
      ++p;
      ++c;
    }
    ++p;
    ++c;
    if (!inQuotes && (existingBreak || (c > maxCol && b > s))) {
      result.append(line.substr(std::size_t(s - 1), std::size_t(b - s + 1)));
      if (x != '"') {
        // Blanks and breaks that follow the chosen break character are passed over (they stay
        // at the start of the next piece). When the overflow came later, inside a word, the
        // break characters after that word are left to be scanned: they are the next break
        // points, and passing over them would let the next line run on without a break.
        if (p - 1 == b)
          while (p <= len && (isBreakChar(at(p)) || at(p) == '\r' || at(p) == '\n')) ++p;
        if (!existingBreak && p < len) result.append(breakStr);
        // The column of the next character on the new line: the line already holds the
        // break's blank and the break characters passed over just now (they stay at its
        // start), so that a continuation line fits maxCol like the first one does.
        c = p - b + 1;
      } else {
        c = p - b;
      }
      s = b + 1;
      b = s;
      existingBreak = false;
    }
  }
  if (s <= len) result.append(line.substr(std::size_t(s - 1)));
  return result;
}

// ---------------------------------------------------------------------------------------------
// Byte packing

void CopyBytesToHostUInt16(const TPxBytes& bytes, std::size_t index, std::uint16_t& value) {
  // The extracted value is converted from network to host order here; CopyTPxNetworkUInt16 does
  // the reverse, converting before it stores.
  value = GStack.NetworkToHost(BytesToUInt16(bytes, index));
}

void CopyBytesToHostUInt32(const TPxBytes& bytes, std::size_t index, std::uint32_t& value) {
  value = GStack.NetworkToHost(BytesToUInt32(bytes, index));
}

void CopyTPxNetworkUInt16(std::uint16_t value, TPxBytes& bytes, std::size_t index) {
  CopyTPxUInt16(GStack.HostToNetwork(value), bytes, index);
}

void CopyTPxNetworkUInt32(std::uint32_t value, TPxBytes& bytes, std::size_t index) {
  CopyTPxUInt32(GStack.HostToNetwork(value), bytes, index);
}

void UInt16ToTwoBytes(std::uint16_t value, TPxBytes& bytes, std::size_t index) {
  // The buffer grows when it is too short and is never shrunk. The low byte goes first on any
  // host: 0x1234 is stored as 0x34, 0x12.
  if (bytes.size() < index + 2) bytes.resize(index + 2);
  bytes[index] = std::uint8_t(value & 0xFF);
  bytes[index + 1] = std::uint8_t(value >> 8);
}

std::string UInt16ToStr(std::uint16_t value) {
  std::string result;
  // Each byte becomes a code point, so bytes from 0x80 up take two bytes of UTF-8 and the string
  // may be longer than two bytes. StrToWord decodes code points and so restores the value.
  AppendUTF8(result, char32_t(value & 0xFF));
  AppendUTF8(result, char32_t(value >> 8));
  return result;
}

std::string UInt32ToFourChar(std::uint32_t value) {
  std::string result;
  for (int i = 0; i < 4; ++i) AppendUTF8(result, char32_t((value >> (8 * i)) & 0xFF));
  return result;
}

std::uint16_t StrToWord(std::string_view text) noexcept {
  std::size_t pos = 0;
  if (text.empty()) return 0;
  char32_t first = DecodeUTF8(text, pos);
  // Text of fewer than two characters gives 0, which cannot be told apart from two NUL characters.
  if (pos >= text.size()) return 0;
  char32_t second = DecodeUTF8(text, pos);
  return TwoCharToUInt16(first, second);
}

std::uint16_t TwoCharToUInt16(char32_t char1, char32_t char2) noexcept {
  // Only the low 8 bits of each character count; higher bits are dropped.
  return std::uint16_t((char1 & 0xFF) | ((char2 & 0xFF) << 8));
}

std::uint32_t OrdFourByteToUInt32(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                  std::uint8_t b4) noexcept {
  return std::uint32_t(b1) | (std::uint32_t(b2) << 8) | (std::uint32_t(b3) << 16) |
         (std::uint32_t(b4) << 24);
}

void UInt32ToOrdFourByte(std::uint32_t value, std::uint8_t& b1, std::uint8_t& b2, std::uint8_t& b3,
                         std::uint8_t& b4) noexcept {
  b1 = std::uint8_t(value);
  b2 = std::uint8_t(value >> 8);
  b3 = std::uint8_t(value >> 16);
  b4 = std::uint8_t(value >> 24);
}

std::uint32_t ROL(std::uint32_t value, std::uint32_t count) noexcept {
  // Reducing the count to 0..31 and treating 0 apart avoids a shift by 32, which is undefined for
  // a 32-bit value. A count of 36 acts as 4: 0x80000001 becomes 0x00000018.
  count &= 31;
  return count == 0 ? value : (value << count) | (value >> (32 - count));
}

std::uint32_t ROR(std::uint32_t value, std::uint32_t count) noexcept {
  count &= 31;
  return count == 0 ? value : (value >> count) | (value << (32 - count));
}

// ---------------------------------------------------------------------------------------------
// Files

std::string PraxoSystemTempPath() {
  const char* dir = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is accepted; unset, empty or relative values fall back to /tmp. The
  // path is thus never empty and back() below is valid.
  std::string path = dir && dir[0] == '/' ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

const std::string& GPxTempPath() {
  // Evaluated on the first call only; later changes of TMPDIR do not affect this path.
  static const std::string path = PraxoSystemTempPath();
  return path;
}

bool CopyFileTo(std::string_view source, std::string_view destination) {
  std::string src(source), dst(destination);
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat srcInfo {};
  // Checking the opened descriptor rather than the name ensures that the file examined is the one
  // read. Directories, pipes and devices are refused.
  if (::fstat(in, &srcInfo) != 0 || !S_ISREG(srcInfo.st_mode)) {
    ::close(in);
    return false;
  }
  // Copying a file onto itself would truncate it before reading: refuse.
  struct stat dstInfo {};
  if (::stat(dst.c_str(), &dstInfo) == 0 && dstInfo.st_dev == srcInfo.st_dev &&
      dstInfo.st_ino == srcInfo.st_ino) {
    ::close(in);
    return false;
  }
  // O_TRUNC empties an existing destination, so this open must come after the same-file check. The
  // source's permission bits apply only to a newly created file and are still reduced by the
  // umask.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, srcInfo.st_mode & 0777);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    // write may accept fewer bytes than asked, so the rest is offered again from done.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer + done, std::size_t(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
    if (!ok) break;
  }
  ::close(in);
  // Some file systems report a failed write only at close, so its result counts too. After a
  // failure the partly written destination remains.
  if (::close(out) != 0) ok = false;
  return ok;
}

std::string MakeTempFilename(std::string_view directory) {
  return GetUniqueFileName(directory.empty() ? std::string_view(GPxTempPath()) : directory, "Praxo",
                           ".tmp");
}

// Returns a name and, on success, leaves an empty file under it, so that no other process can
// claim the name in between. The name is folder, prefix, a counter of at least eight hex digits
// and the extension.
std::string GetUniqueFileName(std::string_view directory, std::string_view prefix,
                              std::string_view extension) {
  constexpr std::int64_t CounterMax = std::numeric_limits<std::int64_t>::max();
  // The last counter value handed out: a later call starts after it, so that names made in the
  // same millisecond do not walk through each other's names again.
  static std::atomic<std::int64_t> lastCounter{-1};

  std::string ext(extension);
  if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
  std::string base;
  struct stat info {};
  // If the directory does not exist, it is left out, and the name is then relative to the current
  // folder.
  if (!directory.empty() && ::stat(std::string(directory).c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    base = directory;
    if (base.back() != '/') base += '/';
  }
  base += prefix;

  std::uint64_t ticks = Ticks64();
  std::int64_t counter = ticks > std::uint64_t(CounterMax) ? CounterMax : std::int64_t(ticks);
  std::int64_t last = lastCounter.load();
  // The clock only seeds the counter: if the last number used is 5000 and the ticks say 4998, the
  // search starts at 5001.
  if (last >= counter && last < CounterMax) counter = last + 1;

  std::string candidate;
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    char digits[24];
    std::snprintf(digits, sizeof digits, "%.8llX", static_cast<unsigned long long>(counter));
    candidate = base + digits + ext;
    // O_EXCL makes creation itself the test for uniqueness. Two threads may try the same number,
    // but one gets EEXIST and moves on. Mode 0600 keeps the file private to its user.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      std::int64_t seen = lastCounter.load();
      // Raises lastCounter to this number but never lowers it: a failed exchange reloads seen, and
      // the loop ends once another thread has stored an equal or higher value.
      while (seen < counter && !lastCounter.compare_exchange_weak(seen, counter)) {
      }
      return candidate;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) break;  // no right, no such folder: the caller's open reports it
    counter = counter == CounterMax ? 0 : counter + 1;
  }
  return candidate;
}

bool IsVolume(std::string_view path) noexcept {
  return (!path.empty() && path.back() == ':') ||
         (path.size() >= 2 && path.substr(path.size() - 2) == ":\\");
}

std::int64_t FileSizeByName(std::string_view fileName) {
  if (IsVolume(fileName)) return -1;
  struct stat info {};
  // Folders and failed lookups give -1, which keeps them distinct from an empty file's 0.
  if (::stat(std::string(fileName).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  return std::int64_t(info.st_size);
}

TDateTime GetGMTDateByName(std::string_view fileName) {
  if (IsVolume(fileName)) return -1;
  struct stat info {};
  if (::stat(std::string(fileName).c_str(), &info) != 0) return -1;
  // The two-second resolution of the DOS date and time form.
  std::int64_t seconds = std::int64_t(info.st_mtim.tv_sec);
  // Rounds down to an even second, also before 1970, where % gives a negative remainder: 7 becomes
  // 6 and -3 becomes -4.
  seconds -= ((seconds % 2) + 2) % 2;
  return UnixDateDelta + double(seconds) / SecsPerDay;
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool IsValidIP(std::string_view text) {
  bool error = false;
  GStack.IPv4ToUInt32(text, error);
  // The IPv6 parse runs only when the IPv4 parse reports an error; an empty canonical form means
  // that it is no IPv6 address either.
  return !error || !GStack.MakeCanonicalIPv6Address(text).empty();
}

bool IsHostname(std::string_view text) {
  return !(!text.empty() && text.front() == '.') && !IsValidIP(text);
}

std::string DomainName(std::string_view hostName) {
  std::size_t dot = hostName.find('.');
  return std::string(dot == std::string_view::npos ? hostName : hostName.substr(dot));
}

bool IsTopDomain(std::string_view text) {
  std::string s = UpperCase(Trim(text));
  std::size_t dots = std::size_t(std::count(s.begin(), s.end(), '.'));
  std::size_t lastDot = s.rfind('.');
  std::string_view view(s);
  std::string_view last = lastDot == std::string::npos ? view : view.substr(lastDot + 1);
  // A last label of three or more letters needs exactly one dot, so ".com" and "example.com" both
  // pass. Two-letter endings pass only as CO or COM under UK or TW, with two dots: ".co.uk"
  // passes, "example.co.uk" has its two dots as well and passes too.
  if (last.size() > 2) return dots == 1;
  if (last.size() != 2 || dots != 2 || (last != "UK" && last != "TW")) return false;
  std::string_view rest = view.substr(0, lastDot);
  std::size_t previousDot = rest.rfind('.');
  std::string_view previous = rest.substr(previousDot + 1);
  return previous == "CO" || previous == "COM";
}

bool IsDomain(std::string_view text) {
  return !IsHostname(text) && text.find('.') != std::string_view::npos && !IsTopDomain(text);
}

bool IsFQDN(std::string_view text) {
  return IsHostname(text) && IsDomain(DomainName(text));
}

std::string PraxoComputerName() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  std::string name(names.nodename);
  // Keeps the first label of the node name; without a dot, find returns npos and the whole name is
  // kept.
  return name.substr(0, name.find('.'));
}

// ---------------------------------------------------------------------------------------------
// Clock

namespace {

// Function-local statics are built on first use, so a setter can be installed even while other
// globals are still being initialised.
std::mutex& ClockSetterLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to shared state; callers hold ClockSetterLock while they use it.
TPxSetClockFunction& ClockSetter() {
  static TPxSetClockFunction setter;
  return setter;
}

}  // namespace

void PxSetClockFunction(TPxSetClockFunction setter) {
  std::lock_guard guard(ClockSetterLock());
  ClockSetter() = std::move(setter);
}

bool PraxoSetLocalTime(TDateTime value) {
  double utcSeconds = (LocalTimeToUTCTime(value) - UnixDateDelta) * SecsPerDay;
  std::int64_t milliseconds = std::llround(utcSeconds * 1000.0);
  struct timespec utc {};
  // Division truncates toward zero, but tv_nsec must not be negative, so times before 1970 borrow
  // a second: -1500 ms becomes -2 s plus 500000000 ns.
  utc.tv_sec = time_t(milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0));
  utc.tv_nsec = long(((milliseconds % 1000) + 1000) % 1000) * 1000000L;
  TPxSetClockFunction setter;
  {
    std::lock_guard guard(ClockSetterLock());
    // The setter is copied under the lock and called after its release, so it may itself call
    // PxSetClockFunction without deadlock.
    setter = ClockSetter();
  }
  // An installed setter replaces the system call entirely and reports success with 0, as
  // clock_settime does.
  if (setter) return setter(utc) == 0;
  return ::clock_settime(CLOCK_REALTIME, &utc) == 0;
}

std::uint64_t GetClockValue() noexcept {
  constexpr std::uint64_t SecondsFrom1601To1970 = 11644473600ULL;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Counts 100 ns ticks since 1601; the Unix epoch itself is 116444736000000000.
  const std::uint64_t value = (std::uint64_t(now.tv_sec) + SecondsFrom1601To1970) * 10000000ULL +
                              std::uint64_t(now.tv_nsec) / 100;
  // The value serves as a unique number (a POP3 greeting's APOP timestamp, RFC 1939 4): two calls
  // never give the same one, also when threads on two processors ask within one 100 ns tick.
  static std::atomic<std::uint64_t> last{0};
  std::uint64_t previous = last.load(std::memory_order_relaxed);
  for (;;) {
    // If the clock stands still or is set back, the result continues from the last value plus one,
    // so values keep rising. A failed exchange reloads previous, and next is worked out again from
    // it.
    const std::uint64_t next = value > previous ? value : previous + 1;
    if (last.compare_exchange_weak(previous, next, std::memory_order_relaxed)) return next;
  }
}

}  // namespace Praxo::PxGlobalProtocols
