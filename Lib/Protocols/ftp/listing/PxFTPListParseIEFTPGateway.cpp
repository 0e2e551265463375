/*
 * Recognizes and reads four mailbox listing styles. The long and library styles are known by a
 * title line, tested word by word; the short and file-name styles have no titles, so CheckListing
 * judges them by all their lines. The ParseLineImpl methods fill the list item from its own Data
 * text. The long style indexes a list of words, while the file-name and library styles cut words
 * off the front of a shrinking remainder, so there the order of the calls decides which column is
 * read.
 */
#include "Protocols/ftp/listing/PxFTPListParseIEFTPGateway.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::Columns;
using PxFTPListWords::Words;

namespace {

bool IsMessageName(std::string_view text) { return TextEndsWith(text, "._IE"); }

bool BeginsWithTitles(std::string_view line, const std::vector<std::string>& titles) {
  // The size test has to come first, because std::equal reads as many words as there are titles.
  // Further words after the titles do not matter.
  const auto words = Words(line);
  return words.size() >= titles.size() && std::equal(titles.begin(), titles.end(), words.begin());
}

// Blanks are dropped before the cut, so a wide column gap yields no empty word. The word is
// removed from rest, and each call therefore moves on by one column.
std::string NextWord(std::string& rest) {
  rest = TrimLeft(rest);
  return Fetch(rest);
}

}  // namespace

// ---- long style

bool TPxFTPLPIEFTPGatewayLSLong::IsHeader(std::string_view line) const {
  return BeginsWithTitles(line,
                          {"Filename", "(MSGKEY)", "Sender", "Class", "Size", "Date", "Time"});
}

bool TPxFTPLPIEFTPGatewayLSLong::ParseLineImpl(TPxFTPListItem& anItem,
                                               std::string_view path) const {
  (void)path;
  // The cast is unchecked: the item has to be of the item class named in this parser's template
  // arguments.
  auto& item = static_cast<TPxIEFTPGatewayLsLongListItem&>(anItem);
  item.SetItemType(TPxDirItemType::ditFile);
  // Fewer than seven words is the word list's index error; the date and time parts convert
  // strictly.
  const TStrings words = PxFTPListWords::WordList(item.Data());
  item.SetFileName(words[0]);
  item.SetSenderAcct(words[1]);
  item.SetSenderUserID(words[2]);
  item.SetMClass(words[3]);
  item.SetSize(PraxoStrToInt(words[4], 0));
  item.SetSizeAvail(true);
  const std::string& date = words[5];
  const std::string& time = words[6];
  // Date and time are fixed-width digits: "030815" splits into 03, 08 and 15 for year, month and
  // day, and "143005" into 14:30:05. Y2Year is applied to the two-digit year before EncodeDate.
  const int year = Y2Year(PraxoStrToInt(Columns(date, 1, 2)));
  item.SetModifiedDate(
      EncodeDate(year, PraxoStrToInt(Columns(date, 3, 4)), PraxoStrToInt(Columns(date, 5, 6))) +
      EncodeTime(PraxoStrToInt(Columns(time, 1, 2)), PraxoStrToInt(Columns(time, 3, 4)),
                 PraxoStrToInt(Columns(time, 5, 6)), 0));
  item.SetModifiedAvail(true);
  return true;
}

// ---- short style

bool TPxFTPLPIEFTPGatewayLSShort::CheckListing(const TStrings& listing,
                                               std::string_view sysDescript, bool details) const {
  (void)sysDescript;
  (void)details;
  // Without this test an empty listing would pass the loop and be claimed by this style.
  if (listing.Count() == 0) return false;
  for (int i = 0; i < listing.Count(); ++i)
    if (!IsMessageName(listing[i])) return false;
  return true;
}

// ---- file-name style

bool TPxFTPLPIEFTPGatewayLSFileName::CheckListing(const TStrings& listing,
                                                  std::string_view sysDescript,
                                                  bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  for (int i = 0; i < listing.Count(); ++i) {
    std::string rest = listing[i];
    // The text after the name tells this style from the short one: a line holding just "A._IE" is
    // refused here.
    if (!IsMessageName(Fetch(rest)) || TrimLeft(rest).empty()) return false;
  }
  return true;
}

bool TPxFTPLPIEFTPGatewayLSFileName::ParseLineImpl(TPxFTPListItem& anItem,
                                                   std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxIEFTPGatewayLsFileNameListItem&>(anItem);
  item.SetItemType(TPxDirItemType::ditFile);
  std::string rest = item.Data();
  item.SetFileName(Fetch(rest));
  item.SetOrigFileName(PxGlobalProtocols::UnquotedStr(NextWord(rest)));
  return true;
}

// ---- library style

bool TPxFTPLPIEFTPGatewayLSLibrary::IsHeader(std::string_view line) const {
  return BeginsWithTitles(line,
                          {"Access", "Owner", "Account", "Size", "Last", "updated", "Name"});
}

bool TPxFTPLPIEFTPGatewayLSLibrary::ParseLineImpl(TPxFTPListItem& anItem,
                                                  std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxIEFTPGatewayLSLibraryListItem&>(anItem);
  const std::string& data = item.Data();
  item.SetItemType(TPxDirItemType::ditFile);
  // In an access field such as "-rwxr-x---" columns 2 to 4 give "rwx", 5 to 7 "r-x" and 8 to 10
  // "---". Column 1 is not read.
  item.SetUnixOwnerPermissions(Columns(data, 2, 4));
  item.SetUnixGroupPermissions(Columns(data, 5, 7));
  item.SetUnixOtherPermissions(Columns(data, 8, 10));
  // The length test keeps substr from throwing on a line shorter than the access field; the words
  // after it then come out empty.
  std::string rest = data.size() > 10 ? data.substr(10) : std::string();
  // The owner follows the access field after its blank.
  item.SetOwnerName(NextWord(rest));
  item.SetAccount(NextWord(rest));
  item.SetSize(PraxoStrToInt(NextWord(rest), 0));
  // The date is taken in a statement of its own, since two NextWord calls within one sum would
  // have no fixed order and could swap date and time.
  const TDateTime date = DateYYMMDD(NextWord(rest));
  item.SetModifiedDate(date + TimeHHMMSS(NextWord(rest)));
  // A second blank before the name belongs to the column gap, not to the name.
  if (rest.starts_with(" ")) rest.erase(0, 1);
  // The name is all that remains, not one word, so blanks inside it are kept.
  item.SetFileName(rest);
  return true;
}

}  // namespace Praxo
