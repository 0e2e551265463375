/*
 * Recognises a listing from its end and then reads its entries word by word. CheckListing first
 * asks IsFooter about the last line, then tests the four-word lines above it, and ParseLineImpl
 * later turns one line into one item. No state is kept between the steps; what is learned about an
 * entry goes into the item.
 */
#include "Protocols/ftp/listing/PxFTPListParseNCSAForDOS.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

bool TPxFTPLPNCSAforDOS::IsHeader(std::string_view line) const {
  (void)line;
  return false;
}

bool TPxFTPLPNCSAforDOS::IsFooter(std::string_view line) const {
  const auto words = PxFTPListWords::Words(ReplaceAll(line, "-", " "));
  return words.size() >= 2 && words[words.size() - 2] == "Bytes" && words.back() == "Available";
}

bool TPxFTPLPNCSAforDOS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                      bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0 || !IsFooter(listing[listing.Count() - 1])) return false;
  if (listing.Count() == 1) return true;  // an empty directory
  bool entries = false;
  for (int i = 0; i < listing.Count() - 1; ++i) {
    const std::string& line = listing[i];
    const auto words = PxFTPListWords::Words(line);
    // Lines with another word count are passed over and count neither for nor against. If no line
    // has four words, entries stays false and the listing is refused.
    if (words.size() != 4) continue;
    entries = (words[1] == "<DIR>" || IsNumeric(words[1])) && IsMMDDYY(words[2], "-") &&
              IsHHMMSS(words[3], ":") && ExcludeQVNET(line);
    if (!entries) break;
  }
  return entries;
}

bool TPxFTPLPNCSAforDOS::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  std::string_view rest = item.Data();
  item.SetFileName(NextWord(rest));
  const std::string size = NextWord(rest);
  if (size == "<DIR>") {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetSizeAvail(false);
  } else {
    item.SetItemType(TPxDirItemType::ditFile);
    item.SetSize(PraxoStrToInt64(size, 0));
  }
  if (rest.empty()) return true;
  const std::string date = NextWord(rest);
  if (!date.empty()) item.SetModifiedDate(DateMMDDYY(date));
  const std::string time = NextWord(rest);
  // The time is added to the stored date, so the date must be set first. A line that ends after
  // the size is accepted with no date.
  if (!time.empty()) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  return true;
}

}  // namespace Praxo
