/*
 * Recognises and reads lines in which a size is followed by a varying number of attribute words
 * and then a date. Both methods loop over words until IsMMDDYY accepts one, since the date has no
 * fixed position. CheckListing is strict and looks only at the first line, while ParseLineImpl
 * collects the words before the date as attributes.
 */
#include "Protocols/ftp/listing/PxFTPListParseOS2.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

bool TPxFTPLPOS2::CheckListing(const TStrings& listing, std::string_view sysDescript,
                               bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  std::string_view rest = listing[0];
  if (!IsNumeric(NextWord(rest))) return false;
  for (;;) {
    const std::string word = NextWord(rest);
    if (word.empty()) return false;
    if (word == "DIR") continue;
    if (IsMMDDYY(word, "-")) {
      // The date is followed by three blanks, then the time.
      const std::string_view after = rest.empty() ? rest : rest.substr(1);
      // The rest still begins with the first blank, which substr(1) removed. For "   10:15" this
      // leaves "  10:15", with blanks at 0 and 1 and a digit at 2; two or four blanks are refused.
      if (after.size() < 3 || after[0] != ' ' || after[1] != ' ' || after[2] == ' ') return false;
      return IsHHMMSS(NextWord(rest), ":");
    }
    if (!IsValidAttr(word)) return false;
  }
}

bool TPxFTPLPOS2::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxOS2FTPListItem&>(anItem);
  std::string_view rest = item.Data();
  const std::string size = NextWord(rest);
  item.SetSize(PraxoStrToInt64(size, 0));
  std::string word;
  for (;;) {
    word = NextWord(rest);
    // "DIR" marks a directory only beside a size of exactly "0"; with another size it is added as
    // an attribute.
    if (size == "0" && word == "DIR") {
      item.SetItemType(TPxDirItemType::ditDirectory);
      word = NextWord(rest);
    }
    if (IsMMDDYY(word, "-")) break;
    item.Attributes().AddAttribute(word);
    // Ends the loop on a line with no date, which would otherwise go on reading empty words
    // without end.
    if (rest.empty()) return false;
  }
  item.SetModifiedDate(DateMMDDYY(word));
  const std::string time = NextWord(rest);
  if (IsHHMMSS(time, ":")) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  // Two blanks part the time from the name; further blanks belong to the name.
  const std::string_view name = rest.size() > 2 ? rest.substr(2) : std::string_view();
  item.SetFileName(name);
  return true;
}

}  // namespace Praxo
