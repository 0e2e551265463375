// The AS/400, MUSIC/SP and Connect:Express for OS/390 parsers.
#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseAS400.h"
#include "Protocols/ftp/listing/PxFTPListParseMusic.h"
#include "Protocols/ftp/listing/PxFTPListParseStercomOS390Exp.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxSysUtils.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::Columns;
using PxFTPListWords::Words;

namespace {

bool BeginsWithDigit(std::string_view text) { return !text.empty() && IsNumeric(text[0]); }

// Skips leading blanks, then takes the text up to the next blank (and that blank).
std::string NextWord(std::string& rest) {
  rest = TrimLeft(rest);
  return Fetch(rest);
}

// Eight characters, trimmed, and the word they cut into when the rest goes on without a blank.
std::string EightAndRest(std::string& rest) {
  // With "05/20/1999 10:00" the first eight characters are "05/20/19", and the "99" cut off is
  // fetched and joined on, giving the whole word.
  std::string text = PraxoTrim(StrPart(rest, 8));
  if (!rest.empty() && rest[0] != ' ') text += Fetch(rest);
  return text;
}

}  // namespace

// ---- AS/400

bool TPxFTPLPAS400::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                 bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const auto words = Words(listing[0]);
  // After owner, size, date and time the object type is the fifth word, as in "OWNER 4096 05/20/99
  // 10:00:00 *DIR docs/".
  return words.size() > 4 && (words[4].starts_with("*") || words[4] == "DIR");
}

bool TPxFTPLPAS400::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxAS400FTPListItem&>(anItem);
  try {
    // Both start as unavailable and are turned on only when their column is found, since size and
    // date may be missing from a line.
    item.SetModifiedAvail(false);
    item.SetSizeAvail(false);
    std::string rest = item.Data();
    item.SetOwnerName(Fetch(rest));
    rest = TrimLeft(rest);
    // The types compared below begin with "*", so a digit after the owner is taken as a size, and
    // a digit after that as a date.
    if (BeginsWithDigit(rest)) {
      item.SetSize(PraxoStrToInt64(FetchLength(rest, 9, " "), 0));
      item.SetSizeAvail(true);
      rest = TrimLeft(rest);
    }
    if (BeginsWithDigit(rest)) {
      const std::string date = EightAndRest(rest);
      if (!date.empty()) {
        item.SetModifiedDate(AS400Date(date));
        item.SetModifiedAvail(true);
      }
      // After "05/20/99" the rest is " 10:00:00 *DIR": eight characters give " 10:00:0", trimmed
      // to "10:00:0", and the "0" left over completes the time.
      const std::string time = EightAndRest(rest);
      if (!time.empty()) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
    }
    // Trailing blanks have to go before the ends_with test below, or the "/" of "docs/" would not
    // be found at the end.
    rest = PraxoTrim(rest);
    const std::string type = FetchLength(rest, 11, " ");
    if (PosInStrArray(type, {"*DIR", "*DDIR", "*LIB", "*FLR"}) >= 0) {
      item.SetItemType(TPxDirItemType::ditDirectory);
      if (rest.ends_with("/")) rest = rest.substr(0, rest.find('/'));
    }
    std::string name = TrimLeft(rest);
    // With nothing after the type, the line's first word is taken as the name and not as an owner,
    // so it is moved over.
    if (name.empty()) {
      name = item.OwnerName();
      item.SetOwnerName("");
    }
    item.SetFileName(name);
    item.SetLocalFileName(PxSafeLocalName(PraxoLowerCase(StripPath(name, "/"))));
    return true;
  } catch (const Exception&) {
    // A column that does not convert fails this line only.
    return false;
  }
}

// ---- MUSIC/SP

bool TPxFTPLPMusic::IsHeader(std::string_view line) const {
  const auto words = Words(line);
  if (words.size() < 8) return false;
  // The last two titles can run together into one word, which makes eight words; written apart
  // they make nine and are compared one by one.
  if (words[7] == "Attrbs#Recs") return true;
  const std::vector<std::string> titles = {"File",  "name", "RlenRf", "Size", "Read",
                                           "Write", "By",   "Attrbs", "#Recs"};
  return words.size() >= 9 && std::equal(titles.begin(), titles.end(), words.begin());
}

bool TPxFTPLPMusic::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxMusicFTPListItem&>(anItem);
  std::string rest = item.Data();
  std::string name = Fetch(rest);
  // A trailing backslash marks a directory and is not part of the name; the format "DIR" below is
  // a second sign of one.
  if (name.ends_with("\\")) {
    item.SetItemType(TPxDirItemType::ditDirectory);
    name.pop_back();
  }
  item.SetFileName(name);
  const std::string record = NextWord(rest);
  item.SetRecFormat(ExtractRecFormat(StripNo(record)));
  item.SetRecLength(ExtractNumber(record, true));
  if (item.RecFormat() == "DIR") item.SetItemType(TPxDirItemType::ditDirectory);
  // Kilobytes, in 64 bits.
  item.SetSize(std::int64_t(ExtractNumber(NextWord(rest), true)) * 1024);
  NextWord(rest);  // the last reader
  const std::string date = NextWord(rest);
  // The date is one word such as "05Mar98": the day in columns 1-2, the month in 3-5 and the year
  // from 6 on.
  const int day = PraxoStrToInt(Columns(date, 1, 2), 1);
  const int month = PxGlobalProtocols::StrToMonth(Columns(date, 3, 5));
  const int year = PraxoStrToInt(Columns(date, 6, date.size()), 0);
  item.SetModifiedDate(EncodeDate(Y2Year(year), month, day));
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(NextWord(rest)));
  item.SetOwnerName(NextWord(rest));
  rest = TrimLeft(rest);
  // The attributes can be left out: "TXT 120" still holds a blank, so a word is dropped to reach
  // 120, while "120" is already the record count.
  if (rest.find(' ') != std::string::npos) {
    Fetch(rest);  // the attributes
    rest = TrimLeft(rest);
  }
  item.SetNumberRecs(PraxoStrToInt(rest, 0));
  return true;
}

// ---- Connect:Express for OS/390

bool TPxFTPLPSterCommExpOS390::CheckListing(const TStrings& listing,
                                            std::string_view sysDescript, bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  if (IsTotalLine(line)) return false;
  if (line.size() >= 3 && (line[1] == 'D' || line[1] == 'F') && line[2] == ' ') return true;
  return line.size() >= 5 && (line[3] == '0' || line[3] == '1' || line[3] == '2') &&
         line[4] == ' ';
}

bool TPxFTPLPSterCommExpOS390::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxSterCommExpOS390FTPListItem&>(anItem);
  const auto words = Words(item.Data());
  // Each word is used only if the line has it, so a short line still succeeds with the later
  // fields not set; "-" as the fourth word means that no format is stored.
  if (words.size() > 3 && words[3] != "-") item.SetRecFormat(words[3]);
  if (words.size() > 4) item.SetRecLength(PraxoStrToInt(words[4], 0));
  if (words.size() > 5) item.SetBlockSize(PraxoStrToInt(words[5], 0));
  if (words.size() > 6) item.SetFileName(words[6]);
  return true;
}

}  // namespace Praxo
