/*
 * Turns a Unix-style file name into one that another system accepts, and back. The forward
 * conversions decode UTF-8 to code points, change the case where the target needs it, split at
 * periods where the target has parts, filter against a character set, cut to length and encode
 * again. The way back is a lower-casing, after dropping the version for VMS. The order of
 * filtering and cutting matters where unwanted characters are dropped, not where each becomes one
 * underscore. The character sets are built on first use and only read afterwards, so calls share
 * no changing state.
 */
#include "Protocols/filetransfer/PxOSFileName.h"

#include <algorithm>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "system/PxGlobal.h"

namespace Praxo::PxOSFileName {

namespace {

// The routines work on code points: a cut counts characters and a replacement stands for a whole
// character, however many bytes its UTF-8 form takes.
using TChars = std::u32string;

TChars Decode(std::string_view text) {
  TChars out;
  out.reserve(text.size());
  // DecodeUTF8 moves pos past the character it reads, which is why the loop has no increment of
  // its own.
  for (std::size_t pos = 0; pos < text.size();) out.push_back(DecodeUTF8(text, pos));
  return out;
}

std::string Encode(const TChars& chars) {
  std::string out;
  // A lower bound: each code point takes at least one byte, and the string grows for longer ones.
  out.reserve(chars.size());
  for (char32_t c : chars) AppendUTF8(out, c);
  return out;
}

// Maps ASCII letters only: 'a' (97) becomes 'A' (65), while an accented letter stays as it is and
// is then left to the set filters.
char32_t Upper(char32_t c) {
  return c >= U'a' && c <= U'z' ? c - 32 : c;
}

TChars UpperCase(std::string_view text) {
  TChars chars = Decode(text);
  std::transform(chars.begin(), chars.end(), chars.begin(), Upper);
  return chars;
}

// A set of characters: ranges from CharRange and literal additions.
TChars Set(std::initializer_list<std::string> parts) {
  // Order and duplicates do not matter, since InSet only searches for a character.
  TChars set;
  for (const auto& part : parts) set += Decode(part);
  return set;
}

std::string Range(char32_t first, char32_t last) {
  return PxGlobalProtocols::CharRange(first, last);
}

bool InSet(const TChars& set, char32_t c) {
  return set.find(c) != TChars::npos;
}

// Each character of the allowed set is kept; every other one becomes the replacement (which may
// be empty, dropping it).
TChars KeepCharsInSet(const TChars& text, const TChars& allowed, const TChars& replacement) {
  TChars out;
  for (char32_t c : text) {
    if (InSet(allowed, c))
      out.push_back(c);
    else
      out += replacement;
  }
  return out;
}

// Each character of the forbidden set becomes the replacement; every other one is kept.
TChars ReplaceCharsInSet(const TChars& text, const TChars& forbidden, const TChars& replacement) {
  TChars out;
  for (char32_t c : text) {
    if (InSet(forbidden, c))
      out += replacement;
    else
      out.push_back(c);
  }
  return out;
}

// The part before the first delimiter (all of it when there is none); the text keeps what follows.
TChars FetchChars(TChars& text, char32_t delimiter) {
  std::size_t at = text.find(delimiter);
  if (at == TChars::npos) {
    TChars all = std::move(text);
    // A moved-from string has no guaranteed content, and callers such as the MVS loop take an
    // empty text to mean that nothing is left.
    text.clear();
    return all;
  }
  TChars head = text.substr(0, at);
  text.erase(0, at + 1);
  return head;
}

TChars Cut(const TChars& text, std::size_t length) {
  return text.substr(0, std::min(length, text.size()));
}

bool IsUpperLetter(char32_t c) {
  return c >= U'A' && c <= U'Z';
}

bool IsLetter(char32_t c) {
  return IsUpperLetter(c) || (c >= U'a' && c <= U'z');
}

// The predicate tells which character may come first; when none qualifies, i reaches the size and
// the result is empty.
TChars StripLeading(const TChars& text, bool (*keep)(char32_t)) {
  std::size_t i = 0;
  while (i < text.size() && !keep(text[i])) ++i;
  return text.substr(i);
}

std::string Joined(const TChars& name, const TChars& extension) {
  std::string out = Encode(name);
  // Without an extension no period is written, so "readme" does not become "README.".
  if (!extension.empty()) out += "." + Encode(extension);
  return out;
}

const TChars Underscore = U"_";

}  // namespace

std::string FileNameUnixToVMS(std::string_view name) {
  static const TChars allowed = Set({Range('A', 'Z'), Range('0', '9'), "_-$"});
  TChars text = UpperCase(name);
  TChars base = FetchChars(text, U'.');
  TChars extension = FetchChars(text, U'.');
  // The call leaves the version in extension, and the assignment then overwrites it with the part
  // before ';': "TXT;3" ends as "TXT".
  extension = FetchChars(extension, U';');
  return Joined(KeepCharsInSet(Cut(base, 39), allowed, Underscore),
                KeepCharsInSet(Cut(extension, 39), allowed, Underscore));
}

std::string FileNameVMSToUnix(std::string_view name) {
  std::string text(name);
  return PraxoLowerCase(Fetch(text, ";"));
}

std::string FileNameUnixToMSDOS(std::string_view name) {
  // The last part lies outside ASCII, so it is passed as UTF-8, which Set decodes back into a
  // single character.
  static const TChars allowed =
      Set({Range('A', 'Z'), Range('0', '9'), "_$~!#%&-{}()@'", CodePointToUTF8(0x00B4)});
  TChars text = UpperCase(name);
  TChars base = FetchChars(text, U'.');
  TChars extension = FetchChars(text, U'.');
  // "archive2024.html" gives "ARCHIVE2.HTM": eight characters of the base, three of the extension.
  return Joined(KeepCharsInSet(Cut(base, 8), allowed, Underscore),
                KeepCharsInSet(Cut(extension, 3), allowed, Underscore));
}

std::string FileNameMSDOSToUnix(std::string_view name) {
  return PraxoLowerCase(name);
}

std::string FileNameUnixToWin32(std::string_view name) {
  // The NUL needs a counted string, because a literal holding only "\0" would convert to an empty
  // std::string.
  static const TChars forbidden = Set({"\"*/:<>?\\|", std::string(1, '\0')});
  TChars text = ReplaceCharsInSet(Decode(name), forbidden, Underscore);
  if (!text.empty() && (text.back() == U' ' || text.back() == U'.')) {
    text.pop_back();
    // A name that was just " " or "." would be left empty, so it becomes "_".
    if (text.empty()) text = Underscore;
  }
  return Encode(text);
}

std::string FileNameWin32ToUnix(std::string_view name) {
  return PraxoLowerCase(name);
}

std::string FileNameUnixToVMCMS(std::string_view name) {
  static const TChars allowed = Set({Range('A', 'Z'), Range('0', '9'), "@#$+-:_"});
  TChars text = UpperCase(name);
  TChars base = FetchChars(text, U'.');
  TChars type = FetchChars(text, U'.');
  // Each character is replaced by exactly one, so cutting after the filter gives the same result
  // as cutting before it.
  return Joined(Cut(KeepCharsInSet(base, allowed, Underscore), 8),
                Cut(KeepCharsInSet(type, allowed, Underscore), 8));
}

std::string FileNameVMCMSToUnix(std::string_view name) {
  return PraxoLowerCase(name);
}

std::string FileNameUnixToMUSICSP(std::string_view name) {
  static const TChars allowed = Set({Range('A', 'Z'), Range('0', '9'), "$#@_+-.%&!"});
  static const TChars badFirst = Set({Range('0', '9'), "+-.%!"});
  // The period is an allowed character here, so the name is not split. The cut comes before the
  // check of the first character, so a long name may end up with 14 characters.
  TChars text = Cut(KeepCharsInSet(UpperCase(name), allowed, Underscore), 15);
  if (!text.empty() && InSet(badFirst, text.front())) {
    if (text.size() == 1)
      text = Underscore;
    else
      text.erase(0, 1);
  }
  return Encode(text);
}

std::string FileNameMUSICSPToUnix(std::string_view name) {
  return PraxoLowerCase(name);
}

std::string FileNameUnixToMVS(std::string_view name, std::string_view highLevelQualifier,
                              bool quoted) {
  static const TChars qualifierChars = Set({Range('A', 'Z'), Range('0', '9'), "@$#"});
  // One character is left for the period after the qualifier: with a qualifier of 4 the name gets
  // 39, and 4 + 1 + 39 is 44. The value is signed because a long qualifier makes it negative,
  // which the next line turns into 0.
  const long maxLength = 43 - static_cast<long>(UTF8Length(highLevelQualifier));
  const std::size_t limit = maxLength > 0 ? static_cast<std::size_t>(maxLength) : 0;
  TChars text = UpperCase(name);
  TChars result;
  for (;;) {
    // Everything before the first letter goes, so a qualifier starts with a letter: "2024-data"
    // gives "DATA".
    TChars piece = StripLeading(FetchChars(text, U'.'), IsUpperLetter);
    // Unwanted characters are dropped before the cut, so the 8 counts only kept ones:
    // "DATA_SETS_OLD" gives "DATASETS".
    piece = Cut(KeepCharsInSet(piece, qualifierChars, {}), 8);
    if (!piece.empty()) {
      // The period is added only between two non-empty pieces, so "a..b" gives "A.B".
      if (!result.empty()) result.push_back(U'.');
      result += piece;
      if (result.size() > limit || text.empty()) {
        result = Cut(result, limit);
        break;
      }
    } else if (text.empty()) {
      // The last piece gave nothing. No cut is needed, as a result over the limit would have ended
      // the loop earlier.
      break;
    }
  }
  std::string out = Encode(result);
  if (quoted) out = "'" + std::string(highLevelQualifier) + "." + out + "'";
  return out;
}

std::string FileNameMVSToUnix(std::string_view name) {
  return PraxoLowerCase(name);
}

namespace {

TChars MPEiXPart(std::string_view part) {
  static const TChars allowed = Set({Range('A', 'Z'), Range('0', '9')});
  TChars text = UpperCase(part);
  std::size_t dot = text.find(U'.');
  // A period in first place does not end the part, so ".profile" yields "PROFILE" and not an empty
  // name.
  if (dot != TChars::npos && dot > 0) text.resize(dot);
  // Filtering comes first, so the strip sees only letters and digits: "_1file" becomes "1FILE",
  // then "FILE".
  text = StripLeading(KeepCharsInSet(text, allowed, {}), IsUpperLetter);
  return Cut(text, 8);
}

}  // namespace

std::string FileNameUnixToMPEiXTraditional(std::string_view name, std::string_view groupName,
                                           std::string_view accountName) {
  std::string out = Encode(MPEiXPart(name));
  TChars group = MPEiXPart(groupName);
  // The account is looked at only when there is a group, since an account directly after the file
  // name would be read as the group.
  if (!group.empty()) {
    out += "." + Encode(group);
    TChars account = MPEiXPart(accountName);
    if (!account.empty()) out += "." + Encode(account);
  }
  return out;
}

std::string FileNameUnixToMPEiXHFS(std::string_view name, bool isRoot) {
  static const TChars allowed = Set({Range('a', 'z'), Range('A', 'Z'), Range('0', '9'), "._-"});
  TChars text = KeepCharsInSet(Decode(name), allowed, Underscore);
  // Leading hyphens are removed after the filter; an underscore put in for another character stops
  // the loop.
  std::size_t i = 0;
  while (i < text.size() && text[i] == U'-') ++i;
  text = (isRoot ? U"/" : U"./") + text.substr(i);
  // The prefix counts towards the 255, leaving 254 characters of the name after "/" and 253 after
  // "./".
  return Encode(Cut(text, 255));
}

std::string FileNameUnixToOS9(std::string_view name) {
  static const TChars allowed = Set({Range('a', 'z'), Range('A', 'Z'), Range('0', '9'), "_."});
  // Replacement underscores at the front are stripped too, as only a letter may start the name:
  // "42 data.txt" gives "data.txt". The later cut counts from that letter.
  TChars text = StripLeading(KeepCharsInSet(Decode(name), allowed, Underscore), IsLetter);
  return Encode(Cut(text, 29));
}

}  // namespace Praxo::PxOSFileName
