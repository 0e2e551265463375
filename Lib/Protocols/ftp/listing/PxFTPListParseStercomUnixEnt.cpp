/*
 * Recognizes and reads three mailbox server listings: batches in plain words, batches with the
 * name in angle brackets, and the mailboxes at the root. Each CheckListing judges by the first
 * line alone and refuses an empty listing. The batch parsers then take an item's data from left to
 * right through a view that NextWord shortens, so the order of the calls is the order of the
 * columns. Each ParseLineImpl returns true, and a batch line that breaks off leaves an item with
 * the fields read so far.
 */
#include "Protocols/ftp/listing/PxFTPListParseStercomUnixEnt.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::ColumnChar;
using PxFTPListWords::Columns;
using PxFTPListWords::NextWord;


namespace {

// Blanks before the digit are skipped. Empty or all-blank text gives false, so the size loop that
// relies on this runs on to the end of the line.
bool BeginsWithDigit(std::string_view text) {
  const std::size_t i = text.find_first_not_of(' ');
  return i != std::string_view::npos && IsNumeric(text[i]);
}

bool InRange(std::string_view text, int low, int high) {
  if (!IsNumeric(text)) return false;
  // The fallback of -1 lies below the ranges used here, so a number that cannot be converted
  // fails.
  const int value = PraxoStrToInt(text, -1);
  return value >= low && value <= high;
}

// "YYMMDD-HHMM".
bool IsStampWord(std::string_view word) {
  const std::size_t dash = word.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view date = word.substr(0, dash), time = word.substr(dash + 1);
  // The year is not tested. "240131-0930" gives month 1 and day 31 before the dash, hour 9 and
  // minute 30 after it.
  return InRange(Columns(date, 3, 4), 1, 12) && InRange(Columns(date, 5, 6), 1, 31) &&
         InRange(Columns(time, 1, 2), 0, 23) && InRange(Columns(time, 3, 4), 0, 59);
}

}  // namespace

bool TPxFTPLPSterComEntBase::IsFooter(std::string_view line) const {
  const std::string upper = PraxoUpperCase(line);
  // The three pieces are sought independently, so the blank that ends "NUMBER OF " may also be the
  // one that begins " BATCH". Upper case makes the test ignore case.
  return upper.find("TOTAL NUMBER OF ") != std::string::npos &&
         upper.find(" BATCH") != std::string::npos && upper.find("LISTED:") != std::string::npos;
}

// ---- batch listing

bool TPxFTPLPSterCommEntUx::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  std::string_view rest = listing[0];
  const std::string flags = NextWord(rest);
  // The length test must come first, as substr(10) throws on a word of fewer than ten characters.
  return flags.size() == 13 && IsValidSterCommFlags(flags.substr(0, 10)) &&
         IsValidSterCommProt(flags.substr(10)) && IsValidSterCommProt(NextWord(rest));
}

bool TPxFTPLPSterCommEntUx::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxSterCommEntUxFTPListItem&>(anItem);
  int year, month, day;
  // Today's year and day stand in when the line's own numbers cannot be read.
  DecodeDate(PxFTPNow(), year, month, day);
  int hour = 0, minute = 0;
  std::string_view rest = item.Data();
  item.SetFlagsProt(NextWord(rest));
  item.SetProtIndicator(NextWord(rest));
  item.SetOwnerName(NextWord(rest));
  // Sizes come before the month name, the first word followed by a digit; the search stops at
  // the end of the line, the item keeping what was read.
  std::string word = NextWord(rest);
  // With "12345 Jan 31 09:30 X" left, "12345" is followed by a letter and becomes the size; "Jan"
  // is followed by 31 and ends the loop as the month. Of several words passed over, the last one
  // sets the size.
  while (!BeginsWithDigit(rest)) {
    if (word.empty()) return true;
    item.SetSize(PraxoStrToInt64(word, 0));
    word = NextWord(rest);
  }
  month = PxGlobalProtocols::StrToMonth(word);
  day = PraxoStrToInt(NextWord(rest), day);
  const std::string yearOrTime = NextWord(rest);
  const std::size_t colon = yearOrTime.find(':');
  if (colon == std::string::npos) {
    year = PraxoStrToInt(yearOrTime, year);
  } else {
    // A time in place of the year means the line has no year, so it is worked out from day and
    // month. "09:30" splits at the colon into hour 9 and minute 30.
    year = AddMissingYear(day, month);
    hour = PraxoStrToInt(std::string_view(yearOrTime).substr(0, colon), 0);
    minute = PraxoStrToInt(std::string_view(yearOrTime).substr(colon + 1), 0);
  }
  item.SetFileName(PxFTPListWords::TrimLeft(rest));
  item.SetModifiedDate(EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0));
  return true;
}

// ---- batch listing, other layout

void TPxFTPLPSterCommEntUxNS::StripPlus(std::string& text) {
  if (text.starts_with("+")) text.erase(0, 1);
}

bool TPxFTPLPSterCommEntUxNS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                           bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  if (IsFooter(line)) return true;
  const std::size_t close = line.find('>');
  if (close == std::string::npos) return false;
  std::string after = PxFTPListWords::TrimLeft(line.substr(close + 1));
  StripPlus(after);
  std::string_view rest = after;
  if (!IsStampWord(NextWord(rest))) return false;
  // Keeps the unsigned subtraction below from wrapping round.
  if (rest.size() < 7) return false;
  const std::string_view codes = rest.substr(rest.size() - 7);
  // The last seven characters are a three-character protocol, a separator that is not tested, and
  // a three-character data code. What lies between the stamp and them must be flags.
  return IsValidSterCommProt(codes.substr(0, 3)) && IsValidSterCommData(codes.substr(4, 3)) &&
         IsValidSterCommFlags(rest.substr(0, rest.size() - 7));
}

bool TPxFTPLPSterCommEntUxNS::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxSterCommEntUxNSFTPListItem&>(anItem);
  std::string_view rest = item.Data();
  item.SetOwnerName(NextWord(rest));
  NextWord(rest);
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  const std::size_t open = rest.find('<');
  // The name is cut out by its brackets, not as a word, so it may contain blanks. Without both
  // brackets the item keeps just owner and size.
  const std::size_t close = open == std::string_view::npos ? open : rest.find('>', open);
  if (close == std::string_view::npos) return true;
  item.SetFileName(rest.substr(open + 1, close - open - 1));
  std::string stamp = PxFTPListWords::TrimLeft(rest.substr(close + 1));
  StripPlus(stamp);
  // Blanks may also follow the plus sign. They must go, because the fixed columns below count from
  // the first digit of the year.
  stamp = PxFTPListWords::TrimLeft(stamp).substr(0, 11);
  const int year = Y2Year(PraxoStrToInt(Columns(stamp, 1, 2), 0));
  const int month = PraxoStrToInt(Columns(stamp, 3, 4), 0);
  const int day = PraxoStrToInt(Columns(stamp, 5, 6), 0);
  const int hour = PraxoStrToInt(Columns(stamp, 8, 9), 0);
  const int minute = PraxoStrToInt(Columns(stamp, 10, 11), 0);
  item.SetModifiedDate(EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0));
  return true;
}

// ---- mailbox root

bool TPxFTPLPSterCommEntUxRoot::IsFooter(std::string_view line) const {
  return TextStartsWith(line, "Total number of Mailboxes = ");
}

bool TPxFTPLPSterCommEntUxRoot::CheckListing(const TStrings& listing,
                                             std::string_view sysDescript, bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  if (IsFooter(line)) return true;
  if (line.size() <= 25 || line[0] != 'd') return false;
  for (std::size_t column = 2; column <= 26; ++column) {
    // Columns count from 1. These seven must be filled and the others from 2 to 26 blank; one
    // mismatch refuses the listing.
    const bool filled = column == 5 || column == 9 || column == 13 || column == 16 ||
                        column == 19 || column == 22 || column == 25;
    if ((ColumnChar(line, column) == ' ') == filled) return false;
  }
  return true;
}

bool TPxFTPLPSterCommEntUxRoot::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  const std::string& data = item.Data();
  // The name starts right after the 26 columns that CheckListing tests, and runs to the end of the
  // line.
  item.SetFileName(Columns(data, 27, data.size()));
  item.SetItemType(TPxDirItemType::ditDirectory);
  return true;
}

}  // namespace Praxo
