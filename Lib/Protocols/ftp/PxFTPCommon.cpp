/*
 * Turns the text of an FTP session into values and back: paths, listing dates and times,
 * permission strings, MDTM and EPLF stamps, fact lines and XAUT parameters. The work is done by
 * free functions; small cutters at the top split a field into views of the caller's text, and the
 * date and time readers further down turn those pieces into numbers. The shared state is the
 * clock: a replaceable process-wide function behind a mutex, and a "now" held per thread while a
 * TPxFTPNowScope lives. Readers that must supply a century or a missing year take it from that
 * clock, so one scope around a listing makes its lines agree on today's date. The shape tests are
 * separate from the readers, which pass a default number on for a field they cannot read.
 */
#include "Protocols/ftp/PxFTPCommon.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo::PxFTPCommon {

namespace {

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// Empty text is not a number here, so a missing field fails the tests built on this.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!IsDigitChar(c)) return false;
  return true;
}

bool IsPathDelim(char c) { return c == '/' || c == '\\'; }

std::size_t LastPathDelim(std::string_view path) { return path.find_last_of("/\\"); }

// A number of the whole text, or the default (also beyond 32 bits). Plain digits, the common
// case, are read here; anything else goes to the general reader.
int ToInt(std::string_view text, int defaultValue) {
  // Nine digits reach at most 999,999,999, which fits an int; a tenth could overflow it, so longer
  // text takes the general reader.
  if (!text.empty() && text.size() <= 9) {
    int value = 0;
    for (char c : text) {
      // A sign, blank or other character gives up the partial value, and the whole text is read
      // again by the general reader.
      if (c < '0' || c > '9') return PraxoStrToInt(text, defaultValue);
      value = value * 10 + (c - '0');
    }
    return value;
  }
  return PraxoStrToInt(text, defaultValue);
}

// The piece before the first delimiter (all when absent); the rest follows it.
std::string_view Cut(std::string_view& text, std::string_view delimiter) {
  // Date and time fields are mostly cut at one character.
  std::size_t at = delimiter.size() == 1 ? text.find(delimiter[0]) : text.find(delimiter);
  // Without a delimiter, at is npos and substr takes the whole text. The delimiter must not be
  // empty: find would report position 0 and nothing would be cut off. Both pieces are views, so
  // the caller's text must outlive them.
  std::string_view head = text.substr(0, at);
  text = at == std::string_view::npos ? std::string_view() : text.substr(at + delimiter.size());
  return head;
}

// Three fields of a date at the delimiter: the rest after the second one is the third.
void ThreeParts(std::string_view text, std::string_view delimiter, std::string_view& a,
                std::string_view& b, std::string_view& c) {
  // DelimInNumbers gives an empty delimiter for text of digits alone; the whole text then becomes
  // the first field and the other two stay empty.
  if (delimiter.empty()) {
    a = text;
    b = c = {};
    return;
  }
  a = Cut(text, delimiter);
  b = Cut(text, delimiter);
  // Further delimiters stay in the third field: "1-2-3-4" cut at "-" gives "1", "2" and "3-4",
  // which then fails a digits test.
  c = text;
}

// The first character that is not a digit (a whole UTF-8 sequence); empty when there is none.
std::string_view DelimInNumbers(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (IsDigitChar(text[pos])) {
      ++pos;
      continue;
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) return text.substr(pos, 1);
    std::size_t start = pos;
    // DecodeUTF8 moves pos past the sequence, so the difference from start is its length in bytes.
    // In "2009年01" the delimiter is the three bytes of the character after the year.
    DecodeUTF8(text, pos);
    return text.substr(start, pos - start);
  }
  return {};
}

// Where an upper-case ASCII marker first stands in the text, the text's letters compared
// upper-cased.
std::size_t FindUpperCased(std::string_view text, std::string_view marker, std::size_t from) {
  // The bound is written as a sum because text.size() - marker.size() would wrap around when the
  // text is the shorter one.
  for (std::size_t at = from; at + marker.size() <= text.size(); ++at) {
    std::size_t k = 0;
    while (k < marker.size() && AsciiUpper(text[at + k]) == marker[k]) ++k;
    if (k == marker.size()) return at;
  }
  return std::string_view::npos;
}

bool HasAsciiLetter(std::string_view text) {
  for (char c : text)
    if (AsciiUpper(c) != AsciiLower(c)) return true;
  return false;
}

// Guards GClock. GClockSet mirrors whether a clock is installed, so that PxFTPNow can skip the
// lock while there is none.
std::mutex GClockLock;
TPxFTPClock GClock;  // empty: the system clock
std::atomic<bool> GClockSet{false};

// The date of the FTP clock; a held "now" is decoded once.
struct TToday {
  TDateTime Now = 0;
  int Year = 0, Month = 0, Day = 0;
};
// The held time belongs to a thread: a scope on one thread does not freeze the clock for the
// others.
thread_local bool GNowHeld = false;
thread_local TDateTime GHeldNow = 0;
thread_local TToday GHeldToday;

void DecodeToday(int& year, int& month, int& day) {
  if (GNowHeld) {
    // The decoded date outlives the scope and is reused while the held value is the same. Year 0
    // marks a cache not yet filled; without that test a held time of 0 would match the initial Now
    // and give a date of zeros.
    if (GHeldToday.Now != GHeldNow || GHeldToday.Year == 0) {
      GHeldToday.Now = GHeldNow;
      DecodeDate(GHeldNow, GHeldToday.Year, GHeldToday.Month, GHeldToday.Day);
    }
    year = GHeldToday.Year;
    month = GHeldToday.Month;
    day = GHeldToday.Day;
    return;
  }
  // Outside a scope the clock is read and decoded anew on each call, so two calls around midnight
  // can give different days.
  DecodeDate(PxFTPNow(), year, month, day);
}

}  // namespace

// ---- the FTP clock

void PxSetFTPClock(TPxFTPClock clock) {
  // Clock and flag change under the same lock. An empty clock clears the flag and brings the
  // system clock back.
  std::lock_guard<std::mutex> lock(GClockLock);
  GClock = std::move(clock);
  GClockSet = static_cast<bool>(GClock);
}

// Scopes may nest: an inner one finds the time already held and leaves it alone, so the whole nest
// keeps the outermost reading.
TPxFTPNowScope::TPxFTPNowScope() : FOutermost(!GNowHeld) {
  if (!FOutermost) return;
  // The time must be read before the flag is set, since PxFTPNow would otherwise return the old
  // GHeldNow. If the clock throws, nothing is held yet.
  GHeldNow = PxFTPNow();
  GNowHeld = true;
}

TPxFTPNowScope::~TPxFTPNowScope() {
  // The outermost scope alone releases the time, so it has to end last, and on the thread that
  // opened it.
  if (FOutermost) GNowHeld = false;
}

TDateTime PxFTPNow() {
  if (GNowHeld) return GHeldNow;
  if (GClockSet) {
    // The clock runs with the lock held, and std::mutex is not recursive: a clock function must
    // not call PxSetFTPClock, nor PxFTPNow while no time is held. The second test of GClock covers
    // a clock removed between the flag's reading and the lock.
    std::lock_guard<std::mutex> lock(GClockLock);
    if (GClock) return GClock();
  }
  return Now();
}

// ---- paths and file names

std::string PraxoGetFilePath(std::string_view path) {
  std::size_t at = LastPathDelim(path);
  // The delimiter itself is left out: "a/b/c.txt" gives "a/b", while "/c.txt" and "c.txt" both
  // give an empty path.
  return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at));
}

// Takes what follows the last slash or backslash, so a path ending in a delimiter gives an empty
// name.
std::string PraxoGetFileName(std::string_view path) {
  std::size_t at = LastPathDelim(path);
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string PraxoGetFileExt(std::string_view path) {
  std::string name = PraxoGetFileName(path);
  // The extension begins at the first dot of the name, not the last: "a.tar.gz" gives ".tar.gz",
  // and ".profile" is returned whole.
  std::size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// True for a path that begins with a slash or backslash, such as "/pub"; "pub" and the empty path
// give false.
bool PraxoIsRelativePath(std::string_view path) { return !path.empty() && IsPathDelim(path[0]); }

std::string StripInitPathDelim(std::string_view path) {
  return std::string(!path.empty() && IsPathDelim(path[0]) ? path.substr(1) : path);
}

bool IsNavPath(std::string_view path) {
  std::string name = PraxoGetFileName(StripInitPathDelim(path));
  // Judged by the last part of the path, so "/pub/.." counts as well as "..".
  return name == "." || name == "..";
}

std::string RemoveDuplicatePathSyms(std::string_view path) {
  // Patterns and replacements pair up by position, so both lists must keep the same length and
  // order. A mixed pair of slash and backslash becomes a forward slash.
  return StringsReplace(path, {"//", "\\\\", "/\\", "\\/"}, {"/", "\\", "/", "/"});
}

std::string UnixPathToDOSPath(std::string_view path) { return ReplaceAll(path, "/", "\\"); }

std::string DOSPathToUnixPath(std::string_view path) { return ReplaceAll(path, "\\", "/"); }

std::string StripPath(std::string_view name, std::string_view delimiter) {
  std::string rest(name), last;
  do {
    // Pieces are cut off the front until nothing is left, and the last one cut is the result. The
    // body runs before the test, so an empty name passes through once too.
    last = Fetch(rest, delimiter);
  } while (!rest.empty());
  return last;
}

bool IsUnixHiddenFile(std::string_view path) {
  std::string name = PraxoGetFileName(StripInitPathDelim(path));
  // The names "." and ".." begin with a dot as well, so they are ruled out first.
  return !IsNavPath(path) && !name.empty() && name[0] == '.';
}

std::string PxSafeLocalName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  return out;
}

// ---- text tests and field cutters

void DeleteSuffix(std::string& text, std::string_view suffix) {
  if (suffix.empty()) return;
  std::size_t at = text.find(suffix);
  if (at != std::string::npos && at + suffix.size() == text.size()) text.resize(at);
}

// Removes up to count leading blanks, not all of them, so indentation beyond count survives: three
// blanks and "a" with count 2 leave one blank and "a".
std::string StripSpaces(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  while (i < count && i < text.size() && text[i] == ' ') ++i;
  return std::string(text.substr(i));
}

int CharsInStr(char ch, std::string_view text) {
  int n = 0;
  for (char c : text) n += c == ch;
  return n;
}

int PatternsInStr(std::string_view pattern, std::string_view text) {
  // Matches do not overlap, and an empty pattern is refused because the search would find it
  // everywhere. IsDDMonthYY and IsMMDDYY ask for a count of two: "1-2-3" passes, "1-2-" counts one
  // and is refused.
  if (pattern.empty() || text.empty()) return 0;
  int n = 0;
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, at + pattern.size()))
    ++n;
  if (text.size() >= pattern.size() && text.substr(text.size() - pattern.size()) == pattern &&
      n > 0) {
    // A pattern at the very end is no cut: nothing follows it.
    --n;
  }
  return n;
}

std::string UnfoldLines(std::string_view data, int lineIndex, const TStrings& lines) {
  std::string result(data);
  // The data is taken to be line lineIndex itself, so reading starts at the next one. Lines that
  // begin with a tab or blank continue it and are joined with one blank between; the first other
  // line ends the value. Without a continuation the data is returned untrimmed.
  for (int i = lineIndex + 1; i >= 0 && i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    if (line.empty() || (line[0] != '\t' && line[0] != ' ')) break;
    result = Trim(result) + " " + Trim(line);
  }
  return result;
}

std::string StrPart(std::string& text, std::size_t length, bool deleteIt) {
  // A length beyond the end takes the whole text.
  std::string part = text.substr(0, std::min(length, text.size()));
  if (deleteIt) text.erase(0, part.size());
  return part;
}

std::string FetchLength(std::string& text, std::size_t maximum, std::string_view delimiter,
                        bool deleteIt, bool caseSensitive) {
  // A delimiter that starts before maximum ends the piece; otherwise the cut falls at maximum
  // bytes. With maximum 5 and a blank as delimiter, "ab cd" gives "ab" and "abcdefg" gives
  // "abcde".
  std::size_t at = caseSensitive ? text.find(delimiter) : UpperCase(text).find(UpperCase(delimiter));
  if (at != std::string::npos && at < maximum)
    return Fetch(text, delimiter, deleteIt, caseSensitive);
  return StrPart(text, maximum, deleteIt);
}

bool IsLineStr(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = DecodeUTF8(text, pos);
    // The comparison is with decoded code points, not bytes. Empty text passes, as there is
    // nothing in it to object to.
    if (cp != U' ' && cp != U'-' && cp != U'+' && cp != 0x96) return false;
  }
  return true;
}

std::string FindDelimInNumbers(std::string_view text) { return std::string(DelimInNumbers(text)); }

int ExtractNumber(std::string_view text, bool zeroWhenNone) {
  std::int64_t value = 0;
  bool any = false;
  for (char c : text) {
    // Thousands separators are passed over, so "1,234 bytes" gives 1234. A comma alone sets no
    // digit seen and counts as no number.
    if (c == ',') continue;
    if (!IsDigitChar(c)) break;
    any = true;
    value = value * 10 + (c - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the run of digits
    // is.
    if (value > INT32_MAX) return zeroWhenNone ? 0 : -1;  // beyond its type: unreadable
  }
  if (!any) return zeroWhenNone ? 0 : -1;
  return static_cast<int>(value);
}

std::string StripNo(std::string_view text) {
  // Commas count as part of the number, as in ExtractNumber: "12,345 file" leaves " file".
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!IsDigitChar(text[i]) && text[i] != ',') return std::string(text.substr(i));
  return text.empty() ? std::string() : std::string(text.substr(text.size() - 1));
}

bool IsSubDirContentsBanner(std::string_view line) {
  // A listing entry whose file name ends in a colon would look like a heading, so lines that begin
  // with a permission string are excluded. "./docs:" is a banner.
  return !line.empty() && line.back() == ':' && !IsValidUnixPerms(line, false);
}

bool IsTotalLine(std::string_view line) {
  if (line.empty() || line.back() == ':') return false;
  const char first = AsciiUpper(line[0]);
  if (first != 'T' && first != 'G' && first != 'I' && static_cast<unsigned char>(first) < 0xE0)
    return false;
  // "total" as ls writes it in English, German, Korean, Chinese and Japanese.
  return TextStartsWith(line, "TOTAL") || TextStartsWith(line, "GESAMT") ||
         TextStartsWith(line, "INSGESAMT") || line.starts_with("\xEC\xB4\x9D") /* 총 */ ||
         line.starts_with("\xED\x95\xA9\xEA\xB3\x84") /* 합계 */ ||
         line.starts_with("\xE6\x80\xBB\xE6\x95\xB0") /* 总数 */ ||
         line.starts_with("\xE6\x80\xBB\xE8\xAE\xA1") /* 总计 */ ||
         line.starts_with("\xE5\x90\x88\xE8\xA8\x88") /* 合計 */;
}

bool IsUnixLsErr(std::string_view line) { return TextStartsWith(line, "/bin/ls:"); }

void ParseQuotedArgs(std::string_view text, TStrings& list) {
  list.BeginUpdate();
  list.Clear();
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::size_t quote = rest.find('"');
    std::string element;
    // A missing comma is npos, the largest value, so a quote before the end of the text still
    // wins. Commas inside the quotes then do not split, and text before the opening quote in that
    // element is dropped.
    if (quote != std::string_view::npos && quote < comma) {
      std::size_t close = rest.find('"', quote + 1);
      if (close == std::string_view::npos) {
        // An unclosed quote takes the rest of the text and is given its closing mark, so quoted
        // elements in the list have both.
        element = std::string(rest.substr(quote)) + "\"";
        rest = {};
      } else {
        element = std::string(rest.substr(quote, close - quote + 1));
        rest = rest.substr(close + 1);
        // Whatever stands between the closing quote and the next comma is skipped: a, "b,c" x,d
        // gives the three elements a, "b,c" (with its quotes) and d.
        std::size_t next = rest.find(',');
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
      }
    } else {
      std::string_view piece = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      std::size_t i = 0;
      while (i < piece.size() && piece[i] == ' ') ++i;
      element = std::string(piece.substr(i));
    }
    // Empty elements are dropped, so positions in the list need not match positions in the text.
    if (!element.empty()) list.Add(element);
  }
  list.EndUpdate();
}

std::string ExtractRecFormat(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t[0] == '<') t.remove_prefix(1);
  // A closing bracket counts when it ends the text, and the cut is then at the first one: "<F80>"
  // gives "F80".
  if (!t.empty() && t.back() == '>') t = t.substr(0, t.find('>'));
  return std::string(t);
}

bool ExcludeQVNET(std::string_view line) {
  // The fixed columns are the date at 35 to 44, a blank at 45 and the time at 46 to 50, so a line
  // needs 51 bytes. True means the line does not have this shape.
  if (line.size() < 51) return true;
  return !(IsMMDDYY(line.substr(35, 10), "-") && line[45] == ' ' &&
           IsHHMMSS(line.substr(46, 5), ":"));
}

std::string ExtractQVNETFileName(std::string_view line) {
  std::string_view head = line.substr(0, std::min<std::size_t>(12, line.size()));
  std::size_t dot = head.find('.');
  std::string result(head.substr(0, dot));
  if (dot != std::string_view::npos) {
    std::string rest = Trim(head.substr(dot + 1));
    // The part after the dot ends at its first blank: "PROG.COB X" gives "PROG.COB". A slash
    // within the twelve columns read ends the name below.
    if (!rest.empty()) result += "." + rest.substr(0, rest.find(' '));
  }
  return result.substr(0, result.find('/'));
}

std::size_t FirstWords(std::string_view line, std::string_view* words, std::size_t limit) {
  std::size_t count = 0;
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n && count < limit;) {
    while (i < n && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < n && line[i] != ' ') ++i;
    // Words are split at blanks alone; a piece that trims to nothing is not counted. The caller's
    // array needs room for limit entries, and the stored views point into the line.
    const std::string_view word = PraxoTrimView(line.substr(start, i - start));
    if (!word.empty()) words[count++] = word;
  }
  return count;
}

bool IsVMBFS(std::string_view line) {
  // Sniffers ask this of every line: only the five words it looks at are cut, without copies.
  std::string_view words[5];
  // The count is tested first, because words beyond it are left empty. The fifth word may be a
  // dash in place of a number.
  return FirstWords(line, words, 5) == 5 && (words[2] == "F" || words[2] == "D") &&
         (AllDigits(words[4]) || words[4] == "-");
}

bool IsValidSterCommFlags(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (std::string_view("ACDEGIMNPRTUXS -").find(c) == std::string_view::npos) return false;
  return true;
}

bool IsValidSterCommProt(std::string_view text) {
  if (text.size() == 3)
    return PosInStrArray(text, {"---", "TCP", "BSC", "FTP", "ASY", "AS2", "FTS"}) >= 0;
  // The length test comes first and protects text[0]: empty text and lengths other than one and
  // three are refused.
  return text.size() == 1 && std::string_view("ABFGHQW").find(text[0]) != std::string_view::npos;
}

bool IsValidSterCommData(std::string_view text) {
  if (text.size() == 3) return PosInStrArray(text, {"---", "BIN", "ASC", "EBC"}) >= 0;
  return text.size() == 1 && std::string_view("YZK").find(text[0]) != std::string_view::npos;
}

TPxVSEPQDisposition DispositionCodeToTPxVSEPQDisposition(char code) {
  using D = TPxVSEPQDisposition;
  // A code not listed here falls back to PxPQProcessAndDelete, so an unknown letter is not
  // reported to the caller.
  switch (code) {
    case '*': return D::PxPQJobProcessing;
    case 'A': return D::PxPQAppendable;
    case 'H': return D::PxPQHoldUntilReleased;
    case 'I': return D::PxPQSpoolOutputToInputD;
    case 'K': return D::PxPQProcessAndKeep;
    case 'L': return D::PxPQLeaveUntilReleased;
    case 'N': return D::PxPQSurpressOutputSpooling;
    case 'T': return D::PxPQSpoolOutputToTape;
    case 'X': return D::PxPQErrorHoldUntilDK;
    case 'Y': return D::PxPQGetOrErrorHoldUntilDK;
    default: return D::PxPQProcessAndDelete;
  }
}

char TPxVSEPQDispositionDispositionCode(TPxVSEPQDisposition disposition) {
  // The enum value is the index, so the table's order must follow the order of
  // TPxVSEPQDisposition.
  return VSE_PowerQueue_Dispositions[static_cast<std::size_t>(disposition)];
}

// ---- MDTM and EPLF time stamps

TDateTime EPLFDateToGMTDateTime(std::string_view text) {
  // The text counts seconds from the Unix epoch, and a TDateTime counts days: "43200" is half a
  // day after UnixDateDelta. The division is done in double to keep the time of day. Unreadable
  // text counts as 0, the epoch itself.
  return UnixDateDelta + static_cast<double>(PraxoStrToInt64(text, 0)) / SecsPerDay;
}

TDateTime EPLFDateToLocalDateTime(std::string_view text) {
  return UTCTimeToLocalTime(EPLFDateToGMTDateTime(text));
}

std::string GMTDateTimeToEPLFDate(TDateTime value) {
  // Rounded to the millisecond, so that whole seconds come out without a fraction.
  const long long ms = std::llround((value - UnixDateDelta) * static_cast<double>(MSecsPerDay));
  std::string out = PraxoFormat("%d", {static_cast<std::int64_t>(ms / 1000)});
  long long frac = ms % 1000;
  if (frac != 0) {
    if (frac < 0) frac = -frac;
    // Integer division drops the sign of a value less than one second before the epoch: -500 ms
    // gives whole seconds 0, so the minus is put back by hand and the result is "-0.5".
    if (ms < 0 && ms / 1000 == 0) out = "-0";
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%03lld", frac);
    // Trailing zeros go, ".500" becoming ".5". The loop stops before the dot because frac is not 0
    // and so leaves some other digit.
    std::string f(digits);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out;
}

std::string LocalDateTimeToEPLFDate(TDateTime value) {
  return GMTDateTimeToEPLFDate(LocalTimeToUTCTime(value));
}

// The offset in force at the moment of the call, taken from the system clock and not from the FTP
// clock.
int MinutesFromGMT() { return UTCOffsetMinutes(Now()); }

bool IsValidTimeStamp(std::string_view text) {
  // A field beyond the end reads as 0. Missing times therefore pass, while a missing month or day
  // fails its lower limit of 1: "20240115" is accepted as midnight.
  auto field = [&](std::size_t pos) {
    return pos < text.size() ? ToInt(text.substr(pos, 2), 0) : 0;
  };
  const int month = field(4), day = field(6), hour = field(8), minute = field(10),
            second = field(12);
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour <= 24 &&
         minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

bool IsMDTMDate(std::string_view text) {
  std::string_view rest = text;
  for (char sign : {'-', '+'}) {
    std::size_t at = rest.find(sign);
    if (at != std::string_view::npos) {
      // What follows a sign must be digits up to the end. The minus is looked for first, and the
      // part before it is then searched for a plus.
      if (!AllDigits(rest.substr(at + 1))) return false;
      rest = rest.substr(0, at);
    }
  }
  std::string_view datePart = rest, fraction;
  std::size_t dot = rest.find('.');
  if (dot != std::string_view::npos) {
    datePart = rest.substr(0, dot);
    fraction = rest.substr(dot + 1);
  }
  // The stamp itself must be exactly 14 digits; "20240115120000.123+60" passes, and so does a dot
  // with nothing after it.
  return datePart.size() == 14 && AllDigits(datePart) && (fraction.empty() || AllDigits(fraction)) &&
         IsValidTimeStamp(datePart);
}

TDateTime MDTMOffset(std::string_view text) {
  const int n = ToInt(text, 0);
  const int a = n < 0 ? -n : n;
  const TDateTime span = EncodeTime(a / 60, a % 60, 0, 0);
  // The sign turns around because an offset ahead of GMT must be taken off to reach GMT: "60"
  // gives minus one hour, "-300" plus five hours.
  return n > 0 ? -span : span;
}

std::string FTPDateTimeToMDTMD(TDateTime value, bool withMSecs, bool withOffset) {
  int year, month, day, hour, minute, second, msec;
  DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  std::string out =
      PraxoFormat("%4d%2d%2d%2d%2d%2d", {year, month, day, hour, minute, second});
  if (withMSecs) out += PraxoFormat(".%3d", {msec});
  if (withOffset) {
    const int offset = MinutesFromGMT();
    // The offset is in minutes, the unit MDTMOffset reads. A negative number brings its own sign;
    // a positive one needs the plus written out.
    out += PraxoFormat(offset >= 0 ? "+%d" : "%d", {offset});
  }
  for (char& c : out)
    if (c == ' ') c = '0';
  return out;
}

TDateTime FTPMDTMToGMTDateTime(std::string_view text) {
  if (text.empty()) return 0;
  std::string_view rest = text;
  std::string suffix;
  std::size_t at = rest.find('-');
  if (at != std::string_view::npos) {
    // The minus is kept in the suffix so that MDTMOffset sees a negative number; the plus below is
    // left out, since digits alone already read as positive.
    suffix = "-" + std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
  }
  at = rest.find('+');
  if (at != std::string_view::npos) {
    suffix = std::string(rest.substr(at + 1));
    rest = rest.substr(0, at);
  }
  auto field = [&](std::size_t pos, std::size_t len) {
    return pos < rest.size() ? ToInt(rest.substr(pos, len), 0) : 0;
  };
  int msec = 0;
  std::size_t dot = rest.find('.');
  if (dot != std::string_view::npos) msec = ToInt(rest.substr(dot + 1), 0);
  std::string_view stamp = rest.substr(0, dot);
  // The field reader refers to rest, so this assignment must come before its calls: it hides the
  // fraction from them, and a short stamp gives 0 for its missing fields.
  rest = stamp;
  const TDateTime value = EncodeDate(field(0, 4), field(4, 2), field(6, 2)) +
                          EncodeTime(field(8, 2), field(10, 2), field(12, 2), msec);
  // An offset in the text decides the conversion: "20240115120000+60" becomes 11:00 GMT. Without
  // one the stamp is taken as this machine's local time.
  if (!suffix.empty()) return value + MDTMOffset(suffix);
  return LocalTimeToUTCTime(value);
}

// ---- listing dates and times

int Y2Year(int year) {
  if (year >= 1000) return year;
  int nowYear, month, day;
  DecodeToday(nowYear, month, day);
  // With a clock in 2024 the century is 2000: a short year above PxY2YearWindow lands in the
  // 1900s, the others in the 2000s. Years from 1000 up are taken as complete.
  const int century = (nowYear / 100) * 100;
  return year > PxY2YearWindow ? year + century - 100 : year + century;
}

bool IsYYYYMMDD(std::string_view text) {
  auto delim = [&](std::size_t i) { return i < text.size() && (text[i] == '/' || text[i] == '-'); };
  auto digits = [&](std::size_t start, std::size_t len) {
    return text.size() >= start + len && AllDigits(text.substr(start, len));
  };
  // Two layouts pass, "2009/01/05" and "09-01-05", and further text may follow either. Months and
  // days are checked for being digits, not for their range.
  return (delim(4) && delim(7) && digits(0, 4) && digits(5, 2) && digits(8, 2)) ||
         (delim(2) && delim(5) && digits(0, 2) && digits(3, 2) && digits(6, 2));
}

bool IsDDMonthYY(std::string_view text, std::string_view delimiter) {
  if (PatternsInStr(delimiter, text) != 2) return false;
  std::string_view a, b, c;
  ThreeParts(text, delimiter, a, b, c);
  const int day = ToInt(a, 0);
  // The month must be a name StrToMonth knows, as in "05-Jan-09"; the year may have any number of
  // digits.
  return day >= 1 && day <= 31 && PxGlobalProtocols::StrToMonth(b) > 0 && AllDigits(c);
}

bool IsMMDDYY(std::string_view text, std::string_view delimiter) {
  if (PatternsInStr(delimiter, text) != 2) return false;
  std::string_view a, b, c;
  ThreeParts(text, delimiter, a, b, c);
  const int month = ToInt(a, 0), day = ToInt(b, 0);
  return month >= 1 && month <= 12 && day >= 1 && day <= 32 && AllDigits(c);
}

bool IsHHMMSS(std::string_view text, std::string_view delimiter) {
  if (delimiter.empty() || text.find(delimiter) == std::string_view::npos) return false;
  std::string_view a, b, c;
  ThreeParts(text, delimiter, a, b, c);
  // The default of -1 makes an unreadable field fail the range test, whereas 0 would pass as
  // midnight.
  const int hour = ToInt(a, -1), minute = ToInt(b, -1);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return false;
  // Seconds are optional: "14:30" is a time. When present they must be in range.
  if (c.empty()) return true;
  const int second = ToInt(c, -1);
  return second >= 0 && second <= 59;
}

TDateTime DateYYMMDD(std::string_view text) {
  std::string_view a, b, c;
  // The delimiter is whatever first follows the digits, so slashes, dashes and dots work alike.
  ThreeParts(text, DelimInNumbers(text), a, b, c);
  return EncodeDate(Y2Year(ToInt(a, 0)), ToInt(b, 0), ToInt(c, 0));
}

TDateTime DateMMDDYY(std::string_view text) {
  // The shape listings give on every line, "01-05-09" or "01/05/2009", read at once (as the
  // general reading below reads it).
  const auto digit = [&](std::size_t i) { return IsDigitChar(text[i]); };
  const auto number = [&](std::size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
  // The size test comes first because the digit reads after it are unchecked. A byte of 0x80 or
  // above at the delimiter goes to the general reading, which can take a whole UTF-8 sequence
  // there. For "01/05/2009" the year is 20 * 100 + 9.
  if ((text.size() == 8 || text.size() == 10) && digit(0) && digit(1) && digit(3) && digit(4) &&
      digit(6) && digit(7) && text[2] == text[5] && !digit(2) &&
      static_cast<unsigned char>(text[2]) < 0x80 && (text.size() == 8 || (digit(8) && digit(9))))
    return EncodeDate(Y2Year(text.size() == 8 ? number(6) : number(6) * 100 + number(8)),
                      number(0), number(3));
  std::string_view a, b, c;
  ThreeParts(text, DelimInNumbers(text), a, b, c);
  return EncodeDate(Y2Year(ToInt(c, 0)), ToInt(a, 0), ToInt(b, 0));
}

TDateTime DateYYStrMonthDD(std::string_view text, std::string_view delimiter) {
  std::string_view a, b, c;
  ThreeParts(text, delimiter, a, b, c);
  return EncodeDate(Y2Year(ToInt(a, 0)), PxGlobalProtocols::StrToMonth(Trim(b)), ToInt(c, 0));
}

TDateTime DateDDStrMonthYY(std::string_view text, std::string_view delimiter) {
  std::string_view a, b, c;
  ThreeParts(text, delimiter, a, b, c);
  return EncodeDate(Y2Year(ToInt(c, 0)), PxGlobalProtocols::StrToMonth(Trim(b)), ToInt(a, 0));
}

TDateTime DateStrMonthDDYY(std::string_view text, std::string_view delimiter, bool addMissingYear) {
  std::string_view a, b, c;
  ThreeParts(text, delimiter, a, b, c);
  const std::string monthText = Trim(a);
  // The month may be a number or a name; the name is tried when no number can be read.
  int month = ToInt(monthText, 0);
  if (month == 0) month = PxGlobalProtocols::StrToMonth(monthText);
  const int day = ToInt(b, 0);
  int year = ToInt(c, 0);
  // A year of 0 stands for a missing or unreadable one. AddMissingYear returns a complete year,
  // which Y2Year then leaves as it is.
  if (addMissingYear && year == 0) year = AddMissingYear(day, month);
  return EncodeDate(Y2Year(year), month, day);
}

int AddMissingYear(int day, int month) { return AddMissingYear(day, month, PxFTPNow()); }

int AddMissingYear(int day, int month, TDateTime now) {
  int year, m, d;
  DecodeDate(now, year, m, d);
  TDateTime date;
  // A day the current year lacks, such as 29 February outside a leap year, cannot be compared with
  // today and is given the current year.
  if (!TryEncodeDate(year, month, day, date)) return year;
  // A listing without a year means the latest such day, with one day of grace for a server whose
  // date is ahead. On 10 March 2024, 11 March stays in 2024 and 12 March becomes 2023.
  return date > DateOf(now) + 1 ? year - 1 : year;
}

bool IsIn6MonthWindow(TDateTime value) {
  int year, month, day;
  DecodeToday(year, month, day);
  int boundaryMonth, boundaryYear;
  // The boundary is the same day six months back: on 15 August 2024 it is 15 February 2024, on 15
  // March 2024 it is 15 September 2023.
  if (month > 6) {
    boundaryMonth = month - 6;
    boundaryYear = year;
  } else {
    boundaryMonth = month + 6;
    boundaryYear = year - 1;
  }
  int y, m, d;
  DecodeDate(value, y, m, d);
  // Year, month and day are compared as numbers, so the boundary need not be a real date, as with
  // 31 February. There is no upper limit: dates in the future also pass.
  if (y != boundaryYear) return y > boundaryYear;
  if (m != boundaryMonth) return m > boundaryMonth;
  return d >= day;
}

TDateTime TimeHHMMSS(std::string_view text) {
  {
    // The shape listings give on every line, "2:30", "02:30PM" or "14:30:05", read at once (as
    // the general reading below reads it).
    std::size_t at = 0;
    int fields[3] = {0, 0, 0}, count = 0;
    while (count < 3) {
      const std::size_t start = at;
      while (at < text.size() && at - start < 2 && IsDigitChar(text[at]))
        fields[count] = fields[count] * 10 + (text[at++] - '0');
      // The first field may have one or two digits, the later ones need exactly two; anything else
      // ends the quick reading.
      if (at == start || (count > 0 && at - start != 2)) break;
      ++count;
      if (at == text.size() || text[at] != ':') break;
      ++at;
    }
    const std::string_view marker = text.substr(std::min(at, text.size()));
    const bool am = marker.size() == 2 && AsciiUpper(marker[0]) == 'A' && AsciiUpper(marker[1]) == 'M';
    const bool pm = marker.size() == 2 && AsciiUpper(marker[0]) == 'P' && AsciiUpper(marker[1]) == 'M';
    // A colon just before the stop means a field is unfinished or a fourth one follows, as in
    // "14:30:05:123"; the general reading takes those. So does "2:30 PM", whose blank makes the
    // marker three characters long.
    if (count >= 2 && text[at - 1] != ':' && (marker.empty() || am || pm)) {
      int hour = fields[0];
      // On the 12-hour clock "2:30PM" becomes 14:30, 12 PM stays 12 and 12 AM becomes 0.
      if (pm && hour < 12) hour += 12;
      if (am && hour == 12) hour = 0;
      return EncodeTime(hour, fields[1], fields[2], 0);
    }
  }
  // The time is read upper-cased: the markers are found and cut off without regard to case.
  // Listings give a time on every line, so the text is read in place; only a delimiter that is
  // itself a letter (found in the upper-cased text only when upper-case) takes a copy.
  const std::string_view delimiter = DelimInNumbers(text);
  std::string upper;
  std::string_view t = text;
  // From here t may be a view of upper, which therefore has to live until the parts are read.
  if (HasAsciiLetter(delimiter)) t = upper = UpperCase(text);
  bool pm = false, am = false;
  // Every marker begins with A or P: none stands before the first of those.
  std::size_t from = 0;
  while (from < t.size() && AsciiUpper(t[from]) != 'A' && AsciiUpper(t[from]) != 'P') ++from;
  static constexpr std::string_view markers[] = {"PM", "AM", "P", "A"};
  for (std::string_view marker : markers) {
    // The text is cut at a marker that is found, so later markers are searched for in what stands
    // before it. Such cuts come off the end, which keeps from valid.
    std::size_t at = FindUpperCased(t, marker, from);
    if (at == std::string_view::npos) continue;
    t = t.substr(0, at);
    (marker[0] == 'P' ? pm : am) = true;
  }
  // Drops the blank left in front of a marker: "2:30 PM" has been cut to "2:30 ".
  t = TrimView(t);
  int parts[4] = {0, 0, 0, 0};
  std::string_view rest = t;
  // Missing parts stay 0 and a fourth one counts as milliseconds. Without a delimiter the whole
  // text is taken as the hour, and emptying rest ends the loop.
  for (int i = 0; i < 4 && !rest.empty(); ++i)
    parts[i] = ToInt(delimiter.empty() ? std::exchange(rest, {}) : Cut(rest, delimiter), 0);
  int hour = parts[0];
  if (pm && hour < 12) hour += 12;
  if (am && hour == 12) hour = 0;
  return EncodeTime(hour, parts[1], parts[2], parts[3]);
}

TDateTime MVSDate(std::string_view text) {
  int year, month, day;
  // Today's year, month and day serve as the defaults for fields that cannot be read.
  DecodeToday(year, month, day);
  std::string_view a, b, c;
  ThreeParts(text, "/", a, b, c);
  // A slash at position 2 after a number from 1 to 12 means the month comes first, as in
  // "01/05/2009". "2009/01/05" and "13/01/05" are read with the year first.
  const bool monthFirst = text.find('/') == 2 && ToInt(a, 0) >= 1 && ToInt(a, 0) <= 12;
  if (monthFirst) {
    month = ToInt(a, month);
    day = ToInt(b, day);
    year = ToInt(c, year);
  } else {
    year = ToInt(a, year);
    month = ToInt(b, month);
    day = ToInt(c, day);
  }
  return EncodeDate(Y2Year(year), month, day);
}

TDateTime AS400Date(std::string_view text) {
  const std::string_view delimiter = DelimInNumbers(text);
  if (delimiter.empty()) return 0;
  std::string_view a, b, c;
  ThreeParts(text, delimiter, a, b, c);
  int day = ToInt(a, 0), month = ToInt(b, 0), year = ToInt(c, 0);
  // The fields are first taken as day, month, year, and impossible values correct the order.
  // "01/25/09" has month 25, so day and month trade places; "2009/01/05" has day 2009, so day and
  // year do. A date that fits as it stands, like "05/06/09", stays day first.
  if (month > 12) std::swap(day, month);
  if (day >= 32) std::swap(day, year);
  return EncodeDate(Y2Year(year), month, day);
}

// ---- Unix modes and permissions

bool IsValidUnixPerms(std::string_view text, bool strict) {
  // The first ten characters are judged and the rest ignored, so a whole listing line can be
  // passed in.
  if (text.size() < 10) return false;
  auto in = [](char c, std::string_view set) { return set.find(c) != std::string_view::npos; };
  // The strict form takes lower-case letters alone, and just a directory or a plain file as the
  // type; its last place may also be blank.
  if (strict) {
    if (text[0] != 'd' && text[0] != '-') return false;
    for (std::size_t i = 1; i < 9; ++i)
      if (!in(text[i], "tsrwx-")) return false;
    return in(text[9], "tsrwx- ");
  }
  // The characters each of the ten places takes, without regard to case, as a table of bytes.
  struct TPermPlaces {
    bool Takes[10][256];
  };
  // A local static is built once, on the first call, even when several threads arrive together.
  // After that a test costs one lookup per place.
  static const TPermPlaces places = [] {
    static constexpr std::string_view sets[10] = {"LD-BCPS+IMW", "TSRWX-",   "TSRWX-A", "TSRWX-L",
                                                  "TSRWX-H",     "TSRWX-",   "TSRWX-YL", "TSRWX-A",
                                                  "TSRWX-",      "TSRWX-"};
    TPermPlaces table{};
    for (std::size_t i = 0; i < 10; ++i)
      for (int c = 0; c < 256; ++c)
        table.Takes[i][c] = sets[i].find(AsciiUpper(static_cast<char>(c))) != std::string_view::npos;
    return table;
  }();
  for (std::size_t i = 0; i < 10; ++i)
    if (!places.Takes[i][static_cast<unsigned char>(text[i])]) return false;
  return true;
}

bool IsUnixExec(std::string_view owner, std::string_view group, std::string_view other) {
  if (owner.size() < 3 || group.size() < 3 || other.size() < 3) return false;
  // The set-id letters share the execute place, so s and S count here as well as x.
  auto exec = [](char c) { return c == 'x' || c == 's' || c == 'S'; };
  return exec(owner[2]) || exec(group[2]) || exec(other[2]);
}

std::uint32_t PermStringToModeBits(std::string_view text) {
  std::uint32_t mode = 0;
  // The text is nine characters without the leading type letter; with one, the places would shift.
  // Places beyond the end read as a null character and set no bits.
  auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  auto triple = [&](std::size_t base, std::uint32_t shift, std::uint32_t special, char lower,
                    char upper) {
    if (at(base) == 'r') mode |= 4u << shift;
    if (at(base + 1) == 'w') mode |= 2u << shift;
    const char x = at(base + 2);
    if (x == 'x') mode |= 1u << shift;
    // A lower-case special letter stands for the special bit and execute together, an upper-case
    // one for the special bit without execute: "rws" gives the owner 7 and set-uid, "rwS" gives 6
    // and set-uid.
    if (x == lower) mode |= special | (1u << shift);
    if (x == upper) mode |= special;
  };
  triple(0, 6, PxModeSetUID, 's', 'S');
  triple(3, 3, PxModeSetGID, 's', 'S');
  triple(6, 0, PxModeSticky, 't', 'T');
  return mode;
}

std::string ModeBitsToPermString(std::uint32_t mode) {
  std::string out;
  auto triple = [&](std::uint32_t shift, std::uint32_t special, char lower, char upper) {
    out += (mode & (4u << shift)) ? 'r' : '-';
    out += (mode & (2u << shift)) ? 'w' : '-';
    // The same letters as in PermStringToModeBits, so a string written here reads back to the same
    // bits.
    const bool exec = mode & (1u << shift);
    if (mode & special)
      out += exec ? lower : upper;
    else
      out += exec ? 'x' : '-';
  };
  triple(6, PxModeSetUID, 's', 'S');
  triple(3, PxModeSetGID, 's', 'S');
  triple(0, PxModeSticky, 't', 'T');
  return out;
}

int ModeBitsToChmodNo(std::uint32_t mode) {
  // The octal digits are written as a decimal number, the way chmod modes are typed: mode bits
  // 0755 give the int 755.
  return static_cast<int>(((mode >> 9) & 7) * 1000 + ((mode >> 6) & 7) * 100 +
                          ((mode >> 3) & 7) * 10 + (mode & 7));
}

std::uint32_t ChmodNoToModeBits(int number) {
  const auto digit = [&](int divisor) {
    // Decimal digits are cut to three bits, so 8 and 9 turn into 0 and 1 and do not spill into the
    // next group.
    return static_cast<std::uint32_t>((number / divisor) % 10) & 7u;
  };
  // The digit reader refers to number, so setting it here takes effect in the calls below; a
  // negative number gives no permissions.
  if (number < 0) number = 0;
  return (digit(1000) << 9) | (digit(100) << 6) | (digit(10) << 3) | digit(1);
}

void ChmodNoToPerms(int number, std::string& perms) {
  perms = ModeBitsToPermString(ChmodNoToModeBits(number));
}

void ChmodNoToPerms(int number, std::string& owner, std::string& group, std::string& other) {
  std::string perms;
  ChmodNoToPerms(number, perms);
  // ModeBitsToPermString writes exactly nine characters, so the three cuts are in range.
  owner = perms.substr(0, 3);
  group = perms.substr(3, 3);
  other = perms.substr(6, 3);
}

int PermsToChmodNo(std::string_view owner, std::string_view group, std::string_view other) {
  // The three parts are joined by position, so each must be three characters long; a shorter one
  // would shift those after it.
  std::string all(owner);
  all += group;
  all += other;
  return ModeBitsToChmodNo(PermStringToModeBits(all));
}

// ---- NetWare rights

bool IsNovelPSPattern(std::string_view line) {
  std::string t(line);
  // The rights may touch the type letter, as in "-[RWCEAFMS]". A blank put between them keeps the
  // word positions tested below the same for both forms.
  if (t.size() > 1 && t[1] == '[') t.insert(1, " ");
  std::vector<std::string> words;
  SplitDelimitedString(t, words, ' ', true);
  return words.size() >= 9 && AllDigits(words[6]) && IsHHMMSS(words[7], ":") &&
         (SameText(words[8], "AM") || SameText(words[8], "PM"));
}

bool IsValidNovellPermissionStr(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (std::string_view("-RWCEAFMS").find(c) == std::string_view::npos) return false;
  return true;
}

std::string ExtractNovellPerms(std::string_view text) {
  // The first bracket of each kind is taken, and blanks inside them are trimmed: "[ RWCE ]" gives
  // "RWCE". A closing bracket before the opening one gives an empty result.
  std::size_t open = text.find('['), close = text.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return {};
  return Trim(text.substr(open + 1, close - open - 1));
}

// ---- MLSx facts

std::string ParseFacts(std::string_view line, TStrings& facts, std::string_view factDelim,
                       std::string_view nameDelim) {
  // The first nameDelim divides the line, so a name may contain it again: "type=file;size=10; a b"
  // with ";" and a blank gives two facts and the name "a b". Without it the whole line is facts
  // and the name is empty.
  std::size_t at = line.find(nameDelim);
  std::string_view factText = at == std::string_view::npos ? line : line.substr(0, at);
  std::string name =
      at == std::string_view::npos ? std::string() : std::string(line.substr(at + nameDelim.size()));
  facts.BeginUpdate();
  facts.Clear();
  if (factText.empty()) {
    // A line without facts still leaves one empty entry in the list.
    facts.Add("");
  } else {
    // A trailing delimiter adds no empty fact, because nothing is left after it. The delimiter
    // must not be empty, or rest would not get shorter.
    std::string_view rest = factText;
    while (!rest.empty()) facts.Add(Cut(rest, factDelim));
  }
  facts.EndUpdate();
  return name;
}

std::string ParseFactsMLS(std::string_view line, TStrings& facts, std::string_view factDelim,
                          std::string_view nameDelim) {
  std::string name = ParseFacts(line, facts, factDelim, nameDelim);
  // The name as 8-bit text gives back the bytes the server sent. A name holding a character
  // beyond U+00FF was decoded already and stays as it is.
  TPxBytes bytes;
  // Each code point up to U+00FF becomes one byte again: a name read as U+00C3 U+00A9 gives the
  // bytes C3 A9, which UTF-8 then decodes as U+00E9.
  bytes.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t cp = DecodeUTF8(name, pos);
    if (cp > 0xFF) return name;
    bytes.push_back(static_cast<std::uint8_t>(cp));
  }
  // The facts were filled by ParseFacts above, so a charset the line itself names decides the
  // decoding.
  std::string charset = facts.Values("charset");
  if (charset.empty()) charset = "UTF-8";
  try {
    IPxTextEncoding encoding = PxGlobalProtocols::TryCharsetToEncoding(charset);
    // An empty encoding falls through to the 8-bit reading, just as an exception does.
    if (encoding) {
      std::string decoded = encoding->GetString(bytes);
      // A replacement character the bytes did not hold marks bytes the charset cannot read.
      const std::string_view replacement = "\xEF\xBF\xBD";
      if (decoded.find(replacement) == std::string::npos ||
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())
                  .find(replacement) != std::string_view::npos)
        return decoded;
    }
  } catch (const std::exception&) {
    // An unusable charset: the 8-bit reading below stands.
  }
  return PraxoTextEncoding_8Bit()->GetString(bytes);
}

// ---- XAUT

namespace {

void XorWith(TPxBytes& bytes, std::uint32_t key) {
  // The key's bytes are used lowest first and repeat after four. Applying the same key twice
  // restores the bytes, so one function serves both directions.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] ^= static_cast<std::uint8_t>(key >> (8 * (i % 4)));
}

}  // namespace

bool ExtractWSFTPServerKey(std::string_view greeting, std::uint32_t& key) {
  if (greeting.find("WS_FTP Server") == std::string_view::npos) return false;
  std::size_t open = greeting.find('(');
  if (open == std::string_view::npos) return false;
  std::size_t close = greeting.find(')', open + 1);
  if (close == std::string_view::npos) return false;
  std::string_view digits = greeting.substr(open + 1, close - open - 1);
  if (!AllDigits(digits)) return false;
  std::uint64_t value = 0;
  // A long number wraps around in 64 bits, which unsigned arithmetic defines; the low 32 bits kept
  // below are still those of the full number. The key is written on success alone.
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  key = static_cast<std::uint32_t>(value);
  return true;
}

std::string MakeXAUTCmd(std::string_view greeting, std::string_view userName,
                        std::string_view password, int mode, std::uint32_t constant) {
  std::uint32_t key = 0;
  // A greeting without a key gives an empty command, which the caller must be ready for.
  if (!ExtractWSFTPServerKey(greeting, key)) return {};
  std::string plain(userName);
  plain += ':';
  plain += password;
  TPxBytes bytes(plain.begin(), plain.end());
  // Mode 2 adds the constant as a second mask. Both masks start at the first byte, so their order
  // does not matter.
  if (mode == 2) XorWith(bytes, constant);
  XorWith(bytes, key);
  std::string out = PraxoFormat("XAUT %d ", {mode});
  for (std::uint8_t b : bytes) {
    // Each byte becomes two characters, the high half first: 0x4A gives PxXAUTBaseHigh + 4 and
    // PxXAUTBaseLow + 10.
    out += static_cast<char>(PxXAUTBaseHigh + (b >> 4));
    out += static_cast<char>(PxXAUTBaseLow + (b & 0x0F));
  }
  return out;
}

std::string ExtractAutInfoFromXAUT(std::string_view parameter, std::uint32_t key,
                                   std::uint32_t constant) {
  std::string_view rest = parameter;
  // Cut also takes the mode and its blank off rest, leaving just the encoded pairs for the loops
  // below.
  const int mode = ToInt(Cut(rest, " "), 0);
  for (char c : rest)
    if (static_cast<unsigned char>(c) >= 0x80)
      throw EAssertionFailed("both LSRC and ASRC must be identical.");
  TPxBytes bytes;
  bytes.reserve(rest.size() / 2);
  // Two characters make one byte, the reverse of MakeXAUTCmd; an odd character at the end is
  // ignored.
  for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>((rest[i] - PxXAUTBaseHigh) * 16 +
                                              (rest[i + 1] - PxXAUTBaseLow)));
  XorWith(bytes, key);
  if (mode == 2) XorWith(bytes, constant);
  return std::string(bytes.begin(), bytes.end());
}

std::uint32_t MakeXAUTKey(std::uint32_t constant) {
  for (;;) {
    std::uint8_t raw[4];
    PxCryptoRandomBytes(raw, sizeof raw);
    // The remainders keep the top byte at 126 or less and the others at 254 or less, so the key
    // also fits a positive signed 32-bit number.
    const std::uint32_t key = (static_cast<std::uint32_t>(raw[3] % 127) << 24) |
                              (static_cast<std::uint32_t>(raw[2] % 255) << 16) |
                              (static_cast<std::uint32_t>(raw[1] % 255) << 8) |
                              static_cast<std::uint32_t>(raw[0] % 255);
    // A key of 0 would leave the bytes unchanged, and one equal to the constant would cancel it in
    // mode 2, so either leads to a new draw.
    if (key != 0 && key != constant) return key;
  }
}

}  // namespace Praxo::PxFTPCommon
