/*
 * Recognises a listing by its first line alone and parses a line word by word, with the name as
 * whatever is left at the end. The listed time is UTC, so the item gets it twice, unchanged as GMT
 * and converted to local time.
 */
#include "Protocols/ftp/listing/PxFTPListParseDistinctTCPIP.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;
using PxGlobalProtocols::StrToMonth;

bool TPxFTPLPDistinctTCPIP::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const auto words = PxFTPListWords::Words(listing[0]);
  // Three words are needed, because words[0] to words[2] are read below.
  if (words.size() <= 2) return false;
  const std::string& attrs = words[0];
  if (attrs.size() != 5 || (attrs[0] != '-' && attrs[0] != 'd')) return false;
  if (!IsNumeric(words[1]) || StrToMonth(words[2]) == 0) return false;
  for (char c : attrs)
    if (std::string_view("wash-d").find(c) == std::string_view::npos) return false;
  return true;
}

bool TPxFTPLPDistinctTCPIP::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxDistinctTCPIPFTPListItem&>(anItem);
  item.Attributes().SetRead_Only(true);
  std::string_view rest = item.Data();
  const std::string attrs = NextWord(rest);
  item.SetDist32FileAttributes(attrs);
  item.Attributes().AddAttribute(attrs);
  if (!attrs.empty() && (attrs[0] == 'd' || attrs[0] == 'D'))
    item.SetItemType(TPxDirItemType::ditDirectory);
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  const std::string month = NextWord(rest);
  if (StrToMonth(month) == 0) return false;
  // "Mar" and "30,1999" become "Mar 30 1999", and a day without a year gives "Mar 30"; either way
  // blanks alone separate the parts.
  const std::string date = ReplaceAll(month + "," + NextWord(rest), ",", " ");
  TDateTime stamp = DateStrMonthDDYY(date, " ", true);
  const std::string time = NextWord(rest);
  if (!IsHHMMSS(time, ":")) return false;
  stamp += TimeHHMMSS(time);
  item.SetModifiedDateGMT(stamp);
  item.SetModifiedDate(UTCTimeToLocalTime(stamp));
  // The rest of the line is taken and not one more word, so a name with blanks in it stays whole.
  item.SetFileName(StripSpaces(rest, 1));
  return true;
}

}  // namespace Praxo
