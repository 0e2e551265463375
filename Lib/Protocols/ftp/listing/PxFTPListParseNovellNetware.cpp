/*
 * Recognises listings by the eight rights letters of their first entry and reads each line into an
 * item. CheckListing and ParseListing both pass over a total line, but only at index 0.
 * IsEntryLine refuses lines of the Print Services pattern, so that they are left to another
 * parser. ParseLineImpl works from the closing bracket onward and fills gaps in the date from the
 * current date.
 */
#include "Protocols/ftp/listing/PxFTPListParseNovellNetware.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;

bool TPxFTPLPNovellNetware::IsEntryLine(std::string_view line) const {
  if (line.empty() || std::string_view("dD- ").find(line[0]) == std::string_view::npos)
    return false;
  const std::string rights = ExtractNovellPerms(line);
  return rights.size() == 8 && IsValidNovellPermissionStr(rights) && !IsNovelPSPattern(line);
}

bool TPxFTPLPNovellNetware::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  // A total line by itself proves nothing about the format, so an entry must follow it.
  if (IsTotalLine(listing[0])) return listing.Count() > 1 && IsEntryLine(listing[1]);
  return IsEntryLine(listing[0]);
}

bool TPxFTPLPNovellNetware::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  for (int i = 0; i < listing.Count(); ++i) {
    if (i == 0 && IsTotalLine(listing[0])) continue;
    TPxFTPListItem* item = MakeNewItem(dir);
    // The text must be in the item before ParseLine, because ParseLineImpl reads it from there.
    // The result of ParseLine is ignored, so a line that cannot be read in full still leaves an
    // item with its raw text.
    item->SetData(listing[i]);
    ParseLine(*item);
  }
  return true;
}

bool TPxFTPLPNovellNetware::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxNovellNetwareFTPListItem&>(anItem);
  const std::string& data = item.Data();
  int year, month, day, hour, minute, second, msec;
  DecodeDate(PxFTPNow(), year, month, day);
  DecodeTime(PxFTPNow(), hour, minute, second, msec);
  item.SetItemType(!data.empty() && (data[0] == 'D' || data[0] == 'd')
                       ? TPxDirItemType::ditDirectory
                       : TPxDirItemType::ditFile);
  const std::string rights = ExtractNovellPerms(data);
  item.SetNovellPermissions(rights);
  item.SetPermissionDisplay("[" + rights + "]");
  const std::size_t close = data.find("] ");
  std::string_view rest =
      close == std::string::npos ? std::string_view() : std::string_view(data).substr(close + 2);
  if (rest.empty()) return true;
  // A second blank after the bracket means that one more column stands before the owner, and its
  // word is dropped. In "[RWCEAFMS]  1 bob 512" the "1" goes and words[0] becomes "bob".
  if (rest[0] == ' ') {
    rest.remove_prefix(1);
    PxFTPListWords::NextWord(rest);
  }
  const auto words = PxFTPListWords::Words(rest);
  if (words.size() <= 4) return true;
  item.SetOwnerName(words[0]);
  item.SetSize(PraxoStrToInt64(words[1], 0));
  // An unknown month name gives 0, and the current month set above is then kept.
  if (const int m = PxGlobalProtocols::StrToMonth(words[2])) month = m;
  day = PraxoStrToInt(words[3], day);
  std::size_t name = 5;
  auto readTime = [&](const std::string& word) {
    const std::size_t colon = word.find(':');
    hour = PraxoStrToInt(std::string_view(word).substr(0, colon), hour);
    minute = PraxoStrToInt(std::string_view(word).substr(colon + 1), minute);
  };
  // The fifth word is either a time or a year. "Jan 16 18:53 a.txt" has no year, so one is worked
  // out from day and month and the name starts at word 5. "Jan 16 1998 09:30 a.txt" has both, so
  // the name starts at word 6; without the "09:30" it starts at 5 and the time is midnight.
  if (words[4].find(':') != std::string::npos) {
    year = AddMissingYear(day, month);
    readTime(words[4]);
  } else {
    year = Y2Year(PraxoStrToInt(words[4], year));
    hour = minute = 0;
    if (words.size() >= 6 && words[5].find(':') != std::string::npos) {
      readTime(words[5]);
      name = 6;
    }
  }
  item.SetModifiedDate(EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0));
  std::string fileName;
  for (std::size_t i = name; i < words.size(); ++i) {
    if (!fileName.empty()) fileName += ' ';
    fileName += words[i];
  }
  item.SetFileName(fileName);
  item.SetLocalFileName(PxSafeLocalName(fileName));
  return true;
}

}  // namespace Praxo
