/*
 * Reads WfFTP listings: IsHeader and IsFooter pick out lines that are not entries, and
 * ParseLineImpl cuts an entry into words from left to right.
 */
#include "Protocols/ftp/listing/PxFTPListParseWfFTP.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

bool TPxFTPLPWfFTP::IsHeader(std::string_view line) const {
  return TextStartsWith(line, " Volume - drive ") || TextStartsWith(line, " Directory of ");
}

bool TPxFTPLPWfFTP::IsFooter(std::string_view line) const {
  for (std::string_view total :
       {"bytes - Total size", "bytes - Contiguous free space", "bytes - Available free space"}) {
    const std::size_t at = line.find(total);
    // A total needs text in front of it, as in "512 bytes - Total size", where the phrase is found
    // at 4; a line that starts with the phrase does not pass this test.
    if (at != std::string_view::npos && at > 0) return true;
  }
  const auto words = PxFTPListWords::Words(line);
  const std::vector<std::string> title = {"File", "Name", "Size", "Date", "Day", "Time"};
  return words == title;
}

bool TPxFTPLPWfFTP::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  item.SetItemType(TPxDirItemType::ditFile);
  std::string_view rest = item.Data();
  item.SetFileName(NextWord(rest));
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  item.SetModifiedDate(DateMMDDYY(NextWord(rest)));
  NextWord(rest);  // the weekday
  // The time is added to the stored date, so the date must be set first and the weekday consumed
  // before this word.
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(NextWord(rest)));
  return true;
}

}  // namespace Praxo
