/*
 * Recognizes an OS-9 directory listing by either of its two heading lines and reads each entry
 * from left to right. NextWord takes one word off the remaining text, so the fields must be read
 * in column order, and even an unused one has to be consumed.
 */
#include "Protocols/ftp/listing/PxFTPListParseMicrowareOS9.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

bool TPxFTPLPMicrowareOS9::IsHeader(std::string_view line) const {
  const auto words = PxFTPListWords::Words(line);
  // Accepts a line such as "Directory of . 11:44:44", where the two colons mark the last word as a
  // time.
  if (words.size() > 2 && words[0] == "Directory" && words[1] == "of" &&
      CharsInStr(':', words.back()) == 2)
    return true;
  const std::vector<std::string> titles = {"Owner",  "Last",      "modified", "Attributes",
                                           "Sector", "Bytecount", "Name"};
  return words == titles;
}

bool TPxFTPLPMicrowareOS9::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxMicrowareOS9FTPListItem&>(anItem);
  std::string_view rest = item.Data();
  item.SetOwnerName(NextWord(rest));
  item.SetModifiedDate(DateYYMMDD(NextWord(rest)));
  // Read only to move on to the attributes; the date is stored without it.
  NextWord(rest);  // the time of day
  const std::string attrs = NextWord(rest);
  item.SetItemType(!attrs.empty() && (attrs[0] == 'd' || attrs[0] == 'D')
                       ? TPxDirItemType::ditDirectory
                       : TPxDirItemType::ditFile);
  item.SetPermissionDisplay(attrs);
  // "d-ewrewr" splits into "d-", then "ewr" for public and "ewr" for owner.
  item.SetOS9MiscPermissions(PxFTPListWords::Columns(attrs, 1, 2));
  item.SetOS9PublicPermissions(PxFTPListWords::Columns(attrs, 3, 5));
  item.SetOS9OwnerPermissions(PxFTPListWords::Columns(attrs, 6, 8));
  // The sector is written in hexadecimal, which the "$" prefix announces to the conversion: "1A"
  // gives 26.
  const std::int64_t sector = PraxoStrToInt64("$" + NextWord(rest), 0);
  item.SetOS9Sector(sector < 0 || sector > UINT32_MAX ? 0 : static_cast<std::uint32_t>(sector));
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  // Takes the whole remainder, so a name with blanks stays complete.
  item.SetFileName(PxFTPListWords::TrimLeft(rest));
  return true;
}

}  // namespace Praxo
