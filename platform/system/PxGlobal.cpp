/*
 * Supplies the text, number, UTF-8, byte buffer, date and dynamic library helpers that other code
 * builds on. Most are free functions that work on their arguments alone; the exception is the last
 * library error, which is kept per thread. Parsing goes through ParseInteger, and numeric buffer
 * access goes through CopyNumber and ReadNumber, which grow the target or raise EListError. UTF-8
 * conversions step through DecodeUTF8 and AppendUTF8, so malformed input becomes replacement
 * characters. The date texts are made by turning a TDateTime into seconds, those into calendar
 * fields, and the fields into text with fixed English names.
 */
#include "system/PxGlobal.h"

#include <dlfcn.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "rtl/PxStrings.h"
#include "system/PxResourceStringsSystem.h"
#include "system/PxTextEncoding.h"

#ifndef PRAXO_VERSION_TEXT
// Fallback for builds that do not define the version on the compiler command line.
#define PRAXO_VERSION_TEXT "0.0.0"
#endif

namespace Praxo {

using namespace PxResourceStringsSystem;

// Fills placeholders from args strictly in order, as text: the letter after the percent sign
// selects no number formatting. With "%s: %d" and the arguments "port" and "80" the result is
// "port: 80". Inserted arguments are not scanned again, so a percent sign inside one is harmless.
std::string PxSystemText(const TPxResourceString& text,
                         std::initializer_list<std::string_view> args) {
  std::string format = LoadResString(text);
  std::string out;
  out.reserve(format.size() + 32);
  auto arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char t = format[i + 1];
      if (t == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (t == 's' || t == 'd' || t == 'u' || t == 'x') {
        // A placeholder without an argument left disappears from the result, and surplus arguments
        // are ignored. Neither case raises, which matters because this also builds exception
        // messages.
        if (arg != args.end()) out += *arg++;
        ++i;
        continue;
      }
    }
    // Reached by ordinary characters, by a percent sign before an unknown letter and by one at the
    // very end; these are copied unchanged.
    out += c;
  }
  return out;
}

namespace {

// Compares every window of the length of sub through SameText, so the cost grows with the product
// of both lengths. An empty sub is not found.
std::size_t FindFolded(std::string_view text, std::string_view sub, std::size_t start) noexcept {
  // The order of the tests matters: start is checked against the size first, so that the unsigned
  // subtraction cannot wrap.
  if (sub.empty() || start > text.size() || text.size() - start < sub.size()) return npos;
  for (std::size_t i = start; i + sub.size() <= text.size(); ++i)
    if (SameText(text.substr(i, sub.size()), sub)) return i;
  return npos;
}

// Reads an integer of the form the conversion routines accept; false when the text is not one
// or the value does not fit between lo and hi.
bool ParseInteger(std::string_view text, std::int64_t lo, std::int64_t hi,
                  std::int64_t& result) noexcept {
  // Surrounding blanks are accepted, but blanks after the sign or between digits fail in the digit
  // loop.
  text = PraxoTrimView(text);
  if (text.empty()) return false;
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    // The sign comes before the base prefix, so "-$10" and "-0x10" both give -16.
    negative = text[0] == '-';
    ++i;
  }
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Rejects a sign or a prefix with no digits after it, such as "-" or "0x".
  if (i >= text.size()) return false;
  // Accumulate the magnitude; the most negative value has one more than the largest positive.
  const std::uint64_t limit =
      negative ? static_cast<std::uint64_t>(-(lo + 1)) + 1 : static_cast<std::uint64_t>(hi);
  // The magnitude is collected unsigned, because that of the lowest 64-bit value does not fit a
  // signed one.
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int value16 = PxHexValue(text[i]);
    // PxHexValue serves both bases, so in base 10 the letters A to F have to be turned away here.
    if (value16 < 0 || (base != 16 && value16 > 9)) return false;
    unsigned digit = unsigned(value16);
    // Tests before multiplying, so value cannot overflow. With a limit of 2147483647 and value
    // 214748364, the digit 7 passes since 2147483640 / 10 is 214748364, while the digit 8 fails
    // since 2147483639 / 10 is 214748363.
    if (value > (limit - digit) / base) return false;
    value = value * base + digit;
  }
  // Negating value - 1 and then subtracting 1 reaches the lowest value without overflow: for
  // -2147483648 it computes -2147483647 - 1. Zero is handled apart because value - 1 would wrap.
  if (negative)
    result = value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1;
  else
    result = static_cast<std::int64_t>(value);
  return true;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
  throw EConvertError(PxSystemText(RSInvalidInteger, {text}));
}

[[noreturn]] void RaiseByteIndex(std::size_t index) {
  throw EListError(PxSystemText(RSByteIndexOutOfBounds, {std::to_string(index)}));
}

void CheckRead(const TPxBytes& bytes, std::size_t index, std::size_t size) {
  // Compares the size with the bytes that remain instead of adding index and size, a sum that
  // could wrap for a huge index.
  if (index > bytes.size() || bytes.size() - index < size) RaiseByteIndex(index);
}

void EnsureSize(TPxBytes& dst, std::size_t end) {
  // Only grows. Bytes already behind end stay, and a gap left before the written position is
  // filled with zeros by resize.
  if (dst.size() < end) dst.resize(end);
}

// The number helpers copy with memcpy, which is valid at any alignment, and keep the byte order of
// the host. Code that needs network order must swap the value before writing or after reading.
template <class T>
TPxBytes NumberBytes(T value) {
  TPxBytes out(sizeof(T));
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

template <class T>
void CopyNumber(T value, TPxBytes& dst, std::size_t index) {
  EnsureSize(dst, index + sizeof(T));
  std::memcpy(dst.data() + index, &value, sizeof(T));
}

template <class T>
T ReadNumber(const TPxBytes& bytes, std::size_t index) {
  CheckRead(bytes, index, sizeof(T));
  T value;
  std::memcpy(&value, bytes.data() + index, sizeof(T));
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Text

std::string Fetch(std::string& text, std::string_view delimiter, bool deleteDelim,
                  bool caseSensitive) {
  // Takes the part before the first delimiter and, with deleteDelim, cuts it and the delimiter
  // from text. From "a=b" with "=" it returns "a" and leaves "b".
  std::size_t pos = npos;
  if (!delimiter.empty())
    pos = caseSensitive ? text.find(delimiter) : FindFolded(text, delimiter, 0);
  // Without a delimiter, or with an empty one, the whole text is the result and text is cleared. A
  // loop that fetches until text is empty therefore ends after the last part.
  if (pos == npos) {
    std::string result = text;
    if (deleteDelim) text.clear();
    return result;
  }
  std::string result = text.substr(0, pos);
  if (deleteDelim) text.erase(0, pos + delimiter.size());
  return result;
}

bool TextIsSame(std::string_view a, std::string_view b) noexcept {
  return SameText(a, b);
}

bool TextStartsWith(std::string_view text, std::string_view prefix) noexcept {
  return StartsText(text, prefix);
}

bool TextEndsWith(std::string_view text, std::string_view suffix) noexcept {
  // The length test must come first, since the subtraction in substr would wrap for a suffix
  // longer than text.
  return text.size() >= suffix.size() && SameText(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t PraxoPos(std::string_view sub, std::string_view text, std::size_t start) noexcept {
  if (sub.empty() || start > text.size()) return npos;
  return text.find(sub, start);
}

bool CharIsInSet(std::string_view text, std::size_t index, std::string_view set) noexcept {
  // An index past the end gives false, so parsers can look ahead without checking the length
  // themselves.
  return index < text.size() && set.find(text[index]) != npos;
}

bool CharEquals(std::string_view text, std::size_t index, char ch) noexcept {
  return index < text.size() && text[index] == ch;
}

bool IsNumeric(char ch) noexcept {
  // ASCII digits only, whatever the locale. The text forms below build on this, so a sign, a blank
  // or a decimal point makes them false.
  return ch >= '0' && ch <= '9';
}

bool IsNumeric(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsNumeric(c)) return false;
  return true;
}

bool IsNumeric(std::string_view text, std::size_t length, std::size_t start) noexcept {
  if (start >= text.size()) return false;
  // substr shortens length to what is left, so a text that ends early still passes when its
  // remaining characters are digits.
  return IsNumeric(text.substr(start, length));
}

bool IsAlpha(char ch) noexcept {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

bool IsAlpha(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsAlpha(c)) return false;
  return true;
}

bool IsAlphaNumeric(char ch) noexcept {
  return IsAlpha(ch) || IsNumeric(ch);
}

bool IsHexDigit(char ch) noexcept {
  return PxHexValue(ch) >= 0;
}

int PraxoStrToInt(std::string_view text, int defaultValue) noexcept {
  // Left unset on purpose: ParseInteger writes it only when it succeeds, and it is read only in
  // that case.
  std::int64_t v;
  return ParseInteger(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v)
             ? static_cast<int>(v)
             : defaultValue;
}

std::int64_t PraxoStrToInt64(std::string_view text, std::int64_t defaultValue) noexcept {
  std::int64_t v;
  return ParseInteger(text, std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::int64_t>::max(), v)
             ? v
             : defaultValue;
}

// The form without a default raises EConvertError, with the text as given, where the form above
// would return its default. Text that parses but does not fit an int counts as invalid too.
int PraxoStrToInt(std::string_view text) {
  std::int64_t v;
  if (!ParseInteger(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
    RaiseInvalidInteger(text);
  return static_cast<int>(v);
}

std::int64_t PraxoStrToInt64(std::string_view text) {
  std::int64_t v;
  if (!ParseInteger(text, std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::int64_t>::max(), v))
    RaiseInvalidInteger(text);
  return v;
}

std::int64_t PraxoStrToStreamSize(std::string_view text, std::int64_t defaultValue) noexcept {
  return PraxoStrToInt64(text, defaultValue);
}

void PxDelete(std::string& text, std::size_t index, std::size_t count) {
  // Makes an index past the end a no-op, where erase could throw. A count that is too large is cut
  // by erase.
  if (index >= text.size()) return;
  text.erase(index, count);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty search text would match at every position without advancing, so the loop would not
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search resumes behind the match in the source, so inserted text is not searched again
    // and matches do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The pairs are applied one after another over the whole text, so a later pair also sees what
// earlier ones inserted: "a" with a to b and then b to c ends as "c". Entries without a partner in
// the other list are ignored.
std::string StringsReplace(std::string_view text, const std::vector<std::string>& olds,
                           const std::vector<std::string>& news) {
  std::string out(text);
  for (std::size_t i = 0; i < olds.size() && i < news.size(); ++i)
    out = ReplaceAll(out, olds[i], news[i]);
  return out;
}

std::string StringsReplace(std::string_view text, std::initializer_list<std::string_view> olds,
                           std::initializer_list<std::string_view> news) {
  std::string out(text);
  auto n = news.begin();
  for (auto o = olds.begin(); o != olds.end() && n != news.end(); ++o, ++n)
    out = ReplaceAll(out, *o, *n);
  return out;
}

void SplitDelimitedString(std::string_view text, std::vector<std::string>& list, char delimiter,
                          bool trim) {
  list.clear();
  // Empty text gives an empty list, not one empty piece.
  if (text.empty()) return;
  std::size_t pos = 0;
  for (;;) {
    std::size_t hit = text.find(delimiter, pos);
    std::string_view piece = text.substr(pos, hit == npos ? npos : hit - pos);
    // Trimming also drops pieces that become empty: "a, ,b" gives two pieces with trim and three
    // without. Untrimmed, a trailing delimiter yields a last empty piece.
    if (trim) {
      piece = PraxoTrimView(piece);
      if (!piece.empty()) list.emplace_back(piece);
    } else {
      list.emplace_back(piece);
    }
    if (hit == npos) break;
    pos = hit + 1;
  }
}

void SplitDelimitedString(std::string_view text, TStrings& list, char delimiter, bool trim) {
  // The text is split completely before the list is touched, so a failure while splitting leaves
  // the list as it was.
  std::vector<std::string> pieces;
  SplitDelimitedString(text, pieces, delimiter, trim);
  list.BeginUpdate();
  try {
    list.Clear();
    for (const auto& p : pieces) list.Add(p);
  } catch (...) {
    // BeginUpdate and EndUpdate must balance on the failing path as well, or the list would stay
    // in its updating state.
    list.EndUpdate();
    throw;
  }
  list.EndUpdate();
}

void PraxoAddPair(TStrings& list, std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + value.size() + 1);
  line.append(name).append("=").append(value);
  list.Add(line);
}

int PraxoCompareStr(std::string_view a, std::string_view b) noexcept {
  int r = a.compare(b);
  // Reduces the result of compare, whose size is unspecified, to -1, 0 or 1, so callers may test
  // for exact values.
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

std::string PraxoLowerCase(std::string_view text) {
  return LowerCase(text);
}

std::string PraxoUpperCase(std::string_view text) {
  return UpperCase(text);
}

// Strips every byte up to and including the blank, control characters among them. The casts keep
// bytes from 0x80 up from looking negative and being stripped. The result points into text and
// must not outlive it.
std::string_view PraxoTrimView(std::string_view text) noexcept {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

std::string PraxoTrim(std::string_view text) {
  return std::string(PraxoTrimView(text));
}

std::size_t PraxoLength(std::string_view text, std::size_t length, std::size_t index) noexcept {
  if (index >= text.size()) return 0;
  // Number of characters really available from index when length are wanted: 3 for a length of 10
  // at index 2 of a text of 5.
  return std::min(length, text.size() - index);
}

// ---------------------------------------------------------------------------------------------
// UTF-8

std::size_t UTF8SequenceLength(unsigned char lead) noexcept {
  // Bytes that cannot start a sequence count as 1, so a scan that advances by the result keeps
  // moving.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// Decodes one character at pos and moves pos behind it. The caller must ensure pos < text.size(),
// as the first byte is read unchecked. At least one byte is consumed even for bad input, which is
// what lets the loops of the callers end.
char32_t DecodeUTF8(std::string_view text, std::size_t& pos) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  unsigned char b0 = s[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  // The allowed range of the second byte narrows for E0, ED, F0 and F4 (no overlong forms, no
  // surrogates, nothing above U+10FFFF), as in the Unicode table of well-formed sequences.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte or an impossible lead byte is replaced on its own, and decoding
    // resumes at the next byte.
    ++pos;
    return PxReplacementChar;
  }
  std::size_t i = 1;
  for (; i < len; ++i) {
    if (pos + i >= n) break;
    unsigned char b = s[pos + i];
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) break;
    // Each continuation byte adds six bits. For E2 82 AC, cp goes from 2 to 0x82 and then to
    // 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // On a break, i counts the bytes that were acceptable so far, and the offending one is left for
  // the next call. E2 82 41 thus gives one replacement character followed by "A".
  pos += i;
  return i == len ? cp : PxReplacementChar;
}

void AppendUTF8(std::string& out, char32_t cp) {
  // Surrogates and values above the Unicode range have no UTF-8 form, so they are replaced and the
  // output stays well formed.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = PxReplacementChar;
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string CodePointToUTF8(char32_t cp) {
  std::string out;
  AppendUTF8(out, cp);
  return out;
}

// Counts what DecodeUTF8 would deliver, so a malformed part counts as one character for each
// replacement it would produce.
std::size_t UTF8Length(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) DecodeUTF8(text, pos);
  return count;
}

// Returns the index of the first byte with its top bit set, or size when there is none. The wide
// steps only speed this up; the result is the same as that of the byte loop at the end.
std::size_t AsciiPrefixLength(const void* data, std::size_t size) noexcept {
  const auto* s = static_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixty-four bytes per test while no byte has its top bit set, then sixteen.
  for (; i + 64 <= size; i += 64) {
    const auto* v = reinterpret_cast<const __m128i*>(s + i);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    // The combined test does not tell which byte was hit, so i stays at the start of the block and
    // the narrower loop finds the place.
    if (_mm_movemask_epi8(any)) break;
  }
  for (; i + 16 <= size; i += 16) {
    const unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
    // Bit k of the mask belongs to byte k, so the lowest set bit is the first byte outside ASCII.
    // A mask of 0x0008 gives i + 3.
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#else
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    // memcpy reads the word without requiring s + i to be aligned.
    std::memcpy(&word, s + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
#endif
  while (i < size && s[i] < 0x80) ++i;
  return i;
}

// Length of the longest well-formed start of the data. A sequence cut off at the end is not
// counted, so a caller that reads in blocks can keep those bytes for the next one.
std::size_t ValidUTF8PrefixLength(const void* data, std::size_t size) noexcept {
  const auto* s = static_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
  for (;;) {
    // Runs of ASCII are skipped in bulk, and after each multi-byte sequence the loop returns here
    // for the next run.
    i += AsciiPrefixLength(s + i, size - i);
    if (i >= size) return size;
    // One sequence, with the narrower second-byte ranges of E0, ED, F0 and F4 (RFC 3629: no
    // overlong forms, no surrogates, nothing above U+10FFFF).
    const std::uint8_t b = s[i];
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    // The length is tested first, so that the reads at i + 1 and in the loop below stay within the
    // data.
    if (size - i < len || s[i + 1] < lo || s[i + 1] > hi) return i;
    for (std::size_t k = 2; k < len; ++k)
      if ((s[i + k] & 0xC0) != 0x80) return i;
    i += len;
  }
}

bool IsValidUTF8(std::string_view text) noexcept {
  return ValidUTF8PrefixLength(text.data(), text.size()) == text.size();
}

std::string SanitizeUTF8(std::string_view text) {
  // Well-formed text is returned unchanged after one fast scan; the character-by-character rebuild
  // is needed only for malformed input.
  if (IsValidUTF8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) AppendUTF8(out, DecodeUTF8(text, pos));
  return out;
}

std::u16string UTF8ToUTF16(std::string_view text) {
  std::u16string out;
  // A character takes no more UTF-16 units than UTF-8 bytes, so this reservation suffices.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = DecodeUTF8(text, pos);
    if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction over two surrogates. U+1F600 leaves 0xF600,
      // which gives D83D and DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string UTF16ToUTF8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // Only a high surrogate directly followed by a low one forms a pair. One that stands alone
    // becomes a replacement character in the next branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = PxReplacementChar;
    }
    AppendUTF8(out, u);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Bytes

TPxBytes ToBytes(std::string_view text, IPxTextEncoding encoding) {
  // EnsureEncoding takes the parameter before it is used, so that an encoding left unset by the
  // caller can be filled in.
  EnsureEncoding(encoding);
  return encoding->GetBytes(text);
}
TPxBytes ToBytes(const char* text, IPxTextEncoding encoding) {
  // A null pointer is treated as empty text, because building a string_view from null is
  // undefined.
  return ToBytes(std::string_view(text ? text : ""), std::move(encoding));
}
TPxBytes ToBytes(const std::string& text, IPxTextEncoding encoding) {
  return ToBytes(std::string_view(text), std::move(encoding));
}
TPxBytes ToBytes(char value) {
  return TPxBytes{static_cast<std::uint8_t>(value)};
}
TPxBytes ToBytes(std::uint8_t value) {
  return TPxBytes{value};
}
TPxBytes ToBytes(std::int16_t value) {
  return NumberBytes(value);
}
TPxBytes ToBytes(std::uint16_t value) {
  return NumberBytes(value);
}
TPxBytes ToBytes(std::int32_t value) {
  return NumberBytes(value);
}
TPxBytes ToBytes(std::uint32_t value) {
  return NumberBytes(value);
}
TPxBytes ToBytes(std::int64_t value) {
  return NumberBytes(value);
}
TPxBytes ToBytes(std::uint64_t value) {
  return NumberBytes(value);
}

std::string BytesToString(const TPxBytes& bytes, IPxTextEncoding encoding) {
  EnsureEncoding(encoding);
  return encoding->GetString(bytes.data(), bytes.size());
}

std::string BytesToString(const TPxBytes& bytes, std::size_t index, std::size_t count,
                          IPxTextEncoding encoding) {
  EnsureEncoding(encoding);
  // Out-of-range requests are not errors here: an index past the end gives an empty string and
  // count is cut to what remains, unlike the BytesToUInt functions, which raise.
  if (index >= bytes.size()) return {};
  count = std::min(count, bytes.size() - index);
  return encoding->GetString(bytes.data() + index, count);
}

std::string BytesToStringRaw(const TPxBytes& bytes, std::size_t index, std::size_t count) {
  if (index >= bytes.size()) return {};
  count = std::min(count, bytes.size() - index);
  // Uses the 8-bit encoding whatever the caller's text encoding is.
  return PraxoTextEncoding_8Bit()->GetString(bytes.data() + index, count);
}

std::size_t PraxoLength(const TPxBytes& bytes, std::size_t length, std::size_t index) noexcept {
  if (index >= bytes.size()) return 0;
  return std::min(length, bytes.size() - index);
}

void AppendByte(TPxBytes& bytes, std::uint8_t value) {
  bytes.push_back(value);
}

void AppendBytes(TPxBytes& bytes, const TPxBytes& src, std::size_t index, std::size_t count) {
  if (index >= src.size()) return;
  count = std::min(count, src.size() - index);
  // Inserting a range of a vector into itself is undefined, as growing may move the elements while
  // they are read. The part is copied out first.
  if (&bytes == &src) {
    TPxBytes copy(src.begin() + std::ptrdiff_t(index), src.begin() + std::ptrdiff_t(index + count));
    bytes.insert(bytes.end(), copy.begin(), copy.end());
    return;
  }
  bytes.insert(bytes.end(), src.begin() + std::ptrdiff_t(index),
               src.begin() + std::ptrdiff_t(index + count));
}

void AppendString(TPxBytes& bytes, std::string_view text, IPxTextEncoding encoding) {
  TPxBytes encoded = ToBytes(text, std::move(encoding));
  bytes.insert(bytes.end(), encoded.begin(), encoded.end());
}

void CopyTPxBytes(const TPxBytes& src, std::size_t srcIndex, TPxBytes& dst, std::size_t dstIndex,
                  std::size_t count) {
  if (srcIndex >= src.size()) return;
  count = std::min(count, src.size() - srcIndex);
  if (count == 0) return;
  EnsureSize(dst, dstIndex + count);  // may move src's data when src and dst are one vector
  // memmove, since source and target ranges may overlap when both are one vector. The pointers are
  // taken after EnsureSize for the same reason.
  std::memmove(dst.data() + dstIndex, src.data() + srcIndex, count);
}

void CopyTPxString(std::string_view text, std::size_t srcIndex, TPxBytes& dst, std::size_t dstIndex,
                   std::size_t count, IPxTextEncoding encoding) {
  if (srcIndex >= text.size()) return;
  // srcIndex and count refer to the text before encoding, so the number of bytes written to dst
  // can differ from count.
  TPxBytes encoded = ToBytes(text.substr(srcIndex, count), std::move(encoding));
  CopyTPxBytes(encoded, 0, dst, dstIndex, encoded.size());
}

void CopyTPxByte(std::uint8_t value, TPxBytes& dst, std::size_t index) {
  CopyNumber(value, dst, index);
}
void CopyTPxUInt16(std::uint16_t value, TPxBytes& dst, std::size_t index) {
  CopyNumber(value, dst, index);
}
void CopyTPxUInt32(std::uint32_t value, TPxBytes& dst, std::size_t index) {
  CopyNumber(value, dst, index);
}
void CopyTPxUInt64(std::uint64_t value, TPxBytes& dst, std::size_t index) {
  CopyNumber(value, dst, index);
}

std::uint16_t BytesToUInt16(const TPxBytes& bytes, std::size_t index) {
  return ReadNumber<std::uint16_t>(bytes, index);
}
std::uint32_t BytesToUInt32(const TPxBytes& bytes, std::size_t index) {
  return ReadNumber<std::uint32_t>(bytes, index);
}
std::uint64_t BytesToUInt64(const TPxBytes& bytes, std::size_t index) {
  return ReadNumber<std::uint64_t>(bytes, index);
}

std::size_t ByteIndex(std::uint8_t value, const TPxBytes& bytes, std::size_t start) noexcept {
  if (start >= bytes.size()) return npos;
  const void* hit = std::memchr(bytes.data() + start, value, bytes.size() - start);
  return hit ? std::size_t(static_cast<const std::uint8_t*>(hit) - bytes.data()) : npos;
}

std::size_t ByteSequenceIndex(const TPxBytes& sub, const TPxBytes& bytes,
                              std::size_t start) noexcept {
  if (sub.empty() || start > bytes.size()) return npos;
  // With start equal to the size the range is empty, so search returns the end and the result is
  // npos.
  auto it = std::search(bytes.begin() + std::ptrdiff_t(start), bytes.end(), sub.begin(), sub.end());
  return it == bytes.end() ? npos : std::size_t(it - bytes.begin());
}

// ---------------------------------------------------------------------------------------------
// IPv6 addresses

void CopyTPxIPV6Address(const TPxIPv6Address& address, TPxBytes& dst, std::size_t index) {
  // The groups are written high byte first, independent of the host, unlike the number functions
  // above. 0x2001 becomes 20 01, and BytesToIPv6 reads it back in that order.
  EnsureSize(dst, index + 16);
  for (std::size_t i = 0; i < 8; ++i) {
    dst[index + 2 * i] = std::uint8_t(address[i] >> 8);
    dst[index + 2 * i + 1] = std::uint8_t(address[i] & 0xFF);
  }
}

TPxIPv6Address BytesToIPv6(const TPxBytes& bytes, std::size_t index) {
  CheckRead(bytes, index, 16);
  TPxIPv6Address a{};
  for (std::size_t i = 0; i < 8; ++i)
    a[i] = std::uint16_t((bytes[index + 2 * i] << 8) | bytes[index + 2 * i + 1]);
  return a;
}

std::string IPv6AddressToStr(const TPxIPv6Address& address) {
  // The longest run of zero groups (two or more; the first of equal runs) becomes "::".
  int bestStart = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (address[std::size_t(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[std::size_t(j)] == 0) ++j;
    // bestLen starts at 1, so a single zero group does not qualify, and the strict comparison
    // keeps the first of equal runs.
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  char group[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // Moves to the last group of the run; the loop increment then steps past it. For
      // 2001:db8:0:0:0:0:0:1, i goes from 2 to 6 and on to 7.
      i += bestLen - 1;
      continue;
    }
    // No separator is added after "::", which already ends in a colon, nor before the first group.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(group, sizeof group, "%x", unsigned(address[std::size_t(i)]));
    out += group;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Time

namespace {

constexpr std::int64_t UnixEpochDays = 25569;  // 1970-01-01 as a TDateTime
constexpr double MSecsPerDayD = 86400000.0;

const char* const DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Milliseconds since 1899-12-30 of a TDateTime. For dates before it the integral part counts
// days back while the fraction is still the time of day.
std::int64_t DateTimeToMSecs(TDateTime value) noexcept {
  // NaN and infinities would make the conversion to an integer undefined, so they map to day 0.
  if (!std::isfinite(value)) return 0;
  // Years 1 to 9999 and a margin; beyond that the conversions would overflow.
  value = std::clamp(value, -1.0e6, 4.0e6);
  double days = std::trunc(value);
  // The fraction is taken without its sign, so -1.25 means 06:00 on the day before day 0:
  // -86400000 + 21600000 = -64800000.
  double frac = std::fabs(value - days);
  std::int64_t ms = std::llround(frac * MSecsPerDayD);
  return static_cast<std::int64_t>(days) * 86400000 + ms;
}

TDateTime MSecsToDateTime(std::int64_t ms) noexcept {
  std::int64_t days = ms / 86400000;
  std::int64_t rest = ms % 86400000;
  // Division truncates toward zero, so a negative remainder borrows a day. For -64800000 the day
  // becomes -1 and the rest 21600000, which gives -1.25 again.
  if (rest < 0) {
    --days;
    rest += 86400000;
  }
  // Before 1899-12-30 the day part counts back while the fraction is still the time of day.
  return days >= 0 ? double(days) + double(rest) / MSecsPerDayD
                   : double(days) - double(rest) / MSecsPerDayD;
}

// Broken-down fields of the UTC seconds (which may stand for local time).
struct tm SecondsToTm(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // gmtime_r applies no time zone and fills the caller's own struct, so concurrent calls do not
  // disturb each other.
  gmtime_r(&t, &tm);
  return tm;
}

// The names come from the fixed tables and not from strftime, so the process locale cannot change
// the text. It ends in GMT, so the caller must pass UTC fields.
std::string RFC1123(const struct tm& tm, const char* daySep) {
  char b[64];
  std::snprintf(b, sizeof b, "%s, %02d%s%s%s%04d %02d:%02d:%02d GMT", DayNames[tm.tm_wday],
                tm.tm_mday, daySep, MonthNames[tm.tm_mon], daySep, tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return b;
}

}  // namespace

std::int64_t DateTimeToUnixSeconds(TDateTime value) noexcept {
  return DateTimeToUnix(value, true);
}

TDateTime UnixSecondsToDateTime(std::int64_t seconds) noexcept {
  // The clamp bounds extreme inputs before they reach the conversion.
  return UnixToDateTime(std::clamp<std::int64_t>(seconds, -100000000000LL, 400000000000LL), true);
}

TDateTime UTCTimeToLocalTime(TDateTime value) {
  return UTCToLocal(value);
}

TDateTime LocalTimeToUTCTime(TDateTime value) {
  return LocalToUTC(value);
}

TDateTime OffsetFromUTC() {
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The offset is the one valid at this moment, as a fraction of a day: 7200 seconds give 2 / 24.
  // It can change during the process with daylight saving time.
  return double(UTCOffsetSecondsAt(now)) / 86400.0;
}

TDateTime AddMSecToTime(TDateTime value, std::int64_t milliseconds) {
  // Bounds the sum: the date part stays below about 3.5e14 after its own clamp, so adding 1e15 is
  // far from overflowing 64 bits. Working in whole milliseconds also avoids adding fractions of a
  // day.
  milliseconds = std::clamp<std::int64_t>(milliseconds, -1000000000000000LL, 1000000000000000LL);
  return MSecsToDateTime(DateTimeToMSecs(value) + milliseconds);
}

std::string LocalDateTimeToHttpStr(TDateTime value) {
  return RFC1123(SecondsToTm(DateTimeToUnixSeconds(LocalTimeToUTCTime(value))), " ");
}

std::string LocalDateTimeToCookieStr(TDateTime value, bool useDashForm) {
  return RFC1123(SecondsToTm(DateTimeToUnixSeconds(LocalTimeToUTCTime(value))),
                 useDashForm ? "-" : " ");
}

std::string LocalDateTimeToGMT(TDateTime value, bool useGMTStr) {
  std::int64_t local = DateTimeToUnixSeconds(value);
  std::int64_t utc = LocalSecondsToUnix(local);
  // The local seconds are the wall clock read as if it were UTC, so their distance from the real
  // UTC seconds is the zone offset. The fields printed are UTC ones with GMT and local ones with a
  // numeric offset.
  long offset = useGMTStr ? 0 : long(local - utc);
  struct tm tm = SecondsToTm(useGMTStr ? utc : local);
  char zone[16];
  if (useGMTStr) {
    std::snprintf(zone, sizeof zone, "GMT");
  } else {
    long a = offset < 0 ? -offset : offset;
    // An offset of 19800 seconds prints as +0530: 19800 / 3600 is 5, and 330 minutes modulo 60 is
    // 30. The sign is written apart, so both parts are computed from the absolute value.
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", offset < 0 ? '-' : '+', (a / 3600) % 100,
                  (a / 60) % 60);
  }
  char b[64];
  std::snprintf(b, sizeof b, "%s, %d %s %04d %02d:%02d:%02d %s", DayNames[tm.tm_wday], tm.tm_mday,
                MonthNames[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
  return b;
}

std::string DateTimeGMTToImapStr(TDateTime value) {
  // The value is read as local time and shifted to UTC, which is why the offset in the text can be
  // the constant +0000.
  struct tm tm = SecondsToTm(DateTimeToUnixSeconds(LocalTimeToUTCTime(value)));
  char b[48];
  std::snprintf(b, sizeof b, "%02d-%s-%04d %02d:%02d:%02d +0000", tm.tm_mday, MonthNames[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

std::uint64_t Ticks64() noexcept {
  // The steady clock is not moved by changes of the system time, so differences are usable for
  // timeouts. The value itself is no date.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t GetElapsedTicks(std::uint64_t startTicks) noexcept {
  std::uint64_t now = Ticks64();
  // A start that lies ahead of now gives 0 instead of a huge wrapped difference.
  return now >= startTicks ? now - startTicks : 0;
}

void PraxoSleep(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// ---------------------------------------------------------------------------------------------
// Libraries and version

namespace {
// Kept per thread, so a load on another thread cannot overwrite the result. Ask for it on the
// thread that made the call.
thread_local int GLibError = 0;
thread_local std::string GLibErrorText;

void SetLibError(int error) {
  // The number is stored before the text, since assigning the text may throw for lack of memory.
  // On success the text is emptied.
  GLibError = error;
  const char* text = error ? dlerror() : nullptr;
  GLibErrorText = text ? text : "";
}
}  // namespace

void* PxLoadLibrary(const std::string& fileName) {
  // Clears an older pending message, so that the text read after a failure belongs to this call.
  dlerror();
  // RTLD_NOW resolves the symbols at once, so a missing dependency shows up here and not at a
  // later call. RTLD_LOCAL keeps the symbols out of the lookup for other libraries.
  void* library = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  SetLibError(library ? 0 : PxLibErrorModNotFound);
  return library;
}

void PxFreeLibrary(void* library) noexcept {
  if (library) dlclose(library);
}

void* LoadLibFunction(void* library, const char* name) noexcept {
  // dlsym takes a null handle as a search through the global scope, so a library that failed to
  // load could seem to have the function. It is refused as an invalid handle instead.
  if (!library || !name) {
    GLibError = PxLibErrorInvalidHandle;
    GLibErrorText.clear();
    return nullptr;
  }
  dlerror();
  void* entry = dlsym(library, name);
  try {
    SetLibError(entry ? 0 : PxLibErrorProcNotFound);
  } catch (...) {  // no memory for the text: keep the number
  }
  return entry;
}

int PxLastLibError() noexcept {
  return GLibError;
}
std::string PxLastLibErrorText() {
  return GLibErrorText;
}

std::string GetPraxoVersion() {
  return PRAXO_VERSION_TEXT;
}

}  // namespace Praxo
