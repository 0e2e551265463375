/*
 * Recognises and parses listing lines made of blank-separated words. Both methods walk a view of
 * the line with NextWord, which returns a word and moves the view on, so the calls have to stay in
 * column order. CheckListing only tests the words; ParseLineImpl repeats the tests on its one line
 * and fills the item as it goes, so a false result can leave the item partly filled.
 */
#include "Protocols/ftp/listing/PxFTPListParseChameleonNewt.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;
using PxGlobalProtocols::StrToMonth;

bool TPxFTPLPChameleonNewt::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  // Stays false when there are no lines, so an empty listing is not claimed.
  bool result = false;
  for (int i = 0; i < listing.Count(); ++i) {
    std::string_view rest = listing[i];
    NextWord(rest);  // the name
    const std::string size = NextWord(rest);
    // A name with a blank in it shifts the columns: "my file 12" gives "file" as the size, and the
    // listing is refused.
    if (size != "<DIR>" && !IsNumeric(size)) return false;
    if (StrToMonth(NextWord(rest)) == 0) return false;
    const int day = PraxoStrToInt(NextWord(rest), 0);
    if (day < 1 || day > 31) return false;
    if (!IsNumeric(NextWord(rest))) return false;
    if (!IsHHMMSS(NextWord(rest), ":")) return false;
    result = true;
    for (;;) {
      const std::string attr = NextWord(rest);
      if (attr.empty()) break;
      if (!IsValidAttr(attr)) {
        result = false;
        break;
      }
    }
  }
  return result;
}

bool TPxFTPLPChameleonNewt::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxChameleonNewtFTPListItem&>(anItem);
  std::string_view rest = item.Data();
  item.SetFileName(NextWord(rest));
  const std::string size = NextWord(rest);
  if (size == "<DIR>") {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetSizeAvail(false);
  } else {
    item.SetItemType(TPxDirItemType::ditFile);
    if (!IsNumeric(size)) return false;
    item.SetSize(PraxoStrToInt64(size, 0));
  }
  const int month = StrToMonth(NextWord(rest));
  if (month == 0) return false;
  const int day = PraxoStrToInt(NextWord(rest), 0);
  if (day < 1 || day > 31) return false;
  const std::string year = NextWord(rest);
  if (!IsNumeric(year)) return false;
  item.SetModifiedDate(EncodeDate(Y2Year(PraxoStrToInt(year, 0)), month, day));
  const std::string time = NextWord(rest);
  if (!IsHHMMSS(time, ":")) return false;
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  for (;;) {
    const std::string attr = NextWord(rest);
    // No word left means the line is complete, so a line without attributes succeeds.
    if (attr.empty()) return true;
    if (!item.Attributes().AddAttribute(attr)) return false;
  }
}

}  // namespace Praxo
