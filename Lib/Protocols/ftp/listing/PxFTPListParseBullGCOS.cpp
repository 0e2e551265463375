// The Bull GCOS 7 and GCOS 8 parsers: fixed columns, read as empty beyond a short line's end.
#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseBullGCOS7.h"
#include "Protocols/ftp/listing/PxFTPListParseBullGCOS8.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxStrings.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::ColumnChar;
using PxFTPListWords::Columns;
using PxFTPListWords::TrimmedColumns;

namespace {

// Blank and empty text pass as well, so a line whose day or year is left blank can still match.
bool DigitsOrBlanks(std::string_view text) {
  for (char c : text)
    if (c != ' ' && !IsNumeric(c)) return false;
  return true;
}

// Accepts any of the six characters in any of the three places; a triple cut off by the line's end
// fails.
bool IsPermTriple(std::string_view line, std::size_t first) {
  for (std::size_t column = first; column < first + 3; ++column) {
    const char c = ColumnChar(line, column);
    if (c == '\0' || std::string_view("tsrwx-").find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

// ---- GCOS 7

bool TPxFTPLPGOS7::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  // Index 54 is the highest one read below, the first character of the name in column 55; a
  // shorter line would be indexed out of range.
  if (line.size() <= 54) return false;
  const char third = ColumnChar(line, 3);
  // Direct indexes count from 0 and the column helpers from 1: in "Mar 30, 1999" at columns 42-53
  // the day is columns 46-47, the comma is line[47] and the year columns 50-53.
  return (line[0] == '-' || line[0] == 'd') && line[1] == ' ' &&
         std::string_view("-dsm").find(third) != std::string_view::npos && line[3] == ' ' &&
         line[23] == ' ' && line[24] != ' ' && DigitsOrBlanks(Columns(line, 46, 47)) &&
         (line[47] == ',' || line[47] == ' ') && line[48] == ' ' &&
         DigitsOrBlanks(Columns(line, 50, 53)) && line[53] == ' ' && line[54] != ' ';
}

bool TPxFTPLPGOS7::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxOwnerFTPListItem&>(anItem);
  const std::string& data = item.Data();
  item.SetItemType(!data.empty() && data[0] == 'd' ? TPxDirItemType::ditDirectory
                                                   : TPxDirItemType::ditFile);
  item.SetFileName(Columns(data, 55, data.size()));
  // Dropping the comma turns "Mar 30, 1999" into "Mar 30 1999", so a blank is the one separator
  // left to split on; a blank column leaves the modified date untouched.
  const std::string date = ReplaceAll(Columns(data, 42, 53), ",", "");
  if (!PxStrings::IsWhiteString(date)) item.SetModifiedDate(DateStrMonthDDYY(date, " ", false));
  item.SetOwnerName(TrimmedColumns(data, 25, 41));
  return true;
}

// ---- GCOS 8

bool TPxFTPLPGOS8::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  if (line.size() <= 59) return false;
  // The blanks at indexes 5, 9 and 13 are columns 6, 10 and 14, which close the triples; the size
  // ends at column 25, so its last digit is line[24].
  return (line[0] == 'd' || line[0] == '-') && line[1] == ' ' && IsPermTriple(line, 3) &&
         line[5] == ' ' && IsPermTriple(line, 7) && line[9] == ' ' && IsPermTriple(line, 11) &&
         line[13] == ' ' && IsNumeric(line[24]) && line[25] == ' ';
}

bool TPxFTPLPGOS8::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxFTPLPGOS8ListItem&>(anItem);
  const std::string& data = item.Data();
  // An empty line counts as parsed and leaves the item's fields untouched.
  if (data.empty()) return true;
  item.SetItemType(data[0] == 'd' ? TPxDirItemType::ditDirectory : TPxDirItemType::ditFile);
  item.SetFileName(Columns(data, 60, data.size()));
  item.SetUnixOwnerPermissions(Columns(data, 3, 5));
  item.SetUnixGroupPermissions(Columns(data, 7, 9));
  item.SetUnixOtherPermissions(Columns(data, 11, 13));
  item.SetPermissionDisplay(Columns(data, 1, 13));
  item.SetSize(PraxoStrToInt64(Columns(data, 15, 25), 0));
  item.SetOwnerName(TrimmedColumns(data, 46, 59));
  item.SetModifiedDate(DateMMDDYY(Columns(data, 27, 34)));
  const std::string time = TrimmedColumns(data, 36, 43);
  // The time is added to the date set just before, so the order matters; without a time column the
  // date stands alone.
  if (!time.empty()) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  return true;
}

}  // namespace Praxo
