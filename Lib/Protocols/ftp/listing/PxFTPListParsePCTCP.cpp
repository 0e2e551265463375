/*
 * Recognises a listing by the fixed columns of its first line, then reads each entry by words.
 * ParseLineImpl checks every word as it goes and gives up at the first that does not fit, so an
 * item may keep the size and name from a line that failed later. The date and time are stored in
 * one step once all their parts have passed.
 */
#include "Protocols/ftp/listing/PxFTPListParsePCTCP.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::Columns;
using PxFTPListWords::NextWord;
using PxFTPListWords::TrimmedColumns;
using PxGlobalProtocols::StrToDay;
using PxGlobalProtocols::StrToMonth;

bool TPxFTPLPPCTCPNet::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                    bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  // Columns are counted from 1 with both ends included, so 45 to 52 are the eight characters of
  // "hh:mm:ss" and 54 to 57 a four-digit year.
  const std::string size = TrimmedColumns(line, 1, 10);
  return (size == "<dir>" || IsNumeric(size)) && !TrimmedColumns(line, 11, 29).empty() &&
         StrToDay(TrimmedColumns(line, 31, 37)) != 0 && StrToMonth(Columns(line, 38, 40)) != 0 &&
         PraxoStrToInt(Columns(line, 42, 43), 0) > 0 && IsHHMMSS(Columns(line, 45, 52), ":") &&
         IsNumeric(TrimmedColumns(line, 54, 57));
}

bool TPxFTPLPPCTCPNet::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  std::string_view rest = item.Data();
  const std::string size = NextWord(rest);
  if (size == "<dir>") {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetSizeAvail(false);
  } else {
    if (!IsNumeric(size)) return false;
    item.SetSize(PraxoStrToInt64(size, 0));
    item.SetSizeAvail(true);
  }
  const std::string name = NextWord(rest);
  if (name.empty()) return false;
  item.SetFileName(name);
  // The weekday only serves to confirm the line's shape; its value is not kept.
  if (StrToDay(NextWord(rest)) == 0) return false;
  const int month = StrToMonth(NextWord(rest));
  if (month == 0) return false;
  const int day = PraxoStrToInt(NextWord(rest), 0);
  if (day == 0) return false;
  const std::string time = NextWord(rest);
  if (!IsHHMMSS(time, ":")) return false;
  // 65535 stands for a year that could not be read. Zero would not do as the marker, since a
  // two-digit "00" also reads as 0.
  const int year = PraxoStrToInt(NextWord(rest), 65535);
  if (year == 65535) return false;
  item.SetModifiedDate(EncodeDate(Y2Year(year), month, day) + TimeHHMMSS(time));
  item.SetModifiedAvail(true);
  return true;
}

}  // namespace Praxo
