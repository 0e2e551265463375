/*
 * Reads the listings of four small servers, two of which put several entries on one line. For
 * those two, ParseLineImpl fills the item it was given and then adds further items to that item's
 * collection until the text is used up. The other two read one entry per line and recognise their
 * title and closing lines by fixed words. All of them move through a line with a shrinking view,
 * so the order of the reads is the order of the columns.
 */
#include "Protocols/ftp/listing/PxFTPListParseSmallSystems.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;
using PxFTPListWords::Words;

namespace {

// Exactly one colon is wanted, so "12:30" fits and "12:30:15" does not.
bool IsKA9QTime(std::string_view word) {
  return CharsInStr(':', word) == 1 && IsHHMMSS(word, ":");
}

bool IsKA9QDate(std::string_view word) {
  return CharsInStr('/', word) == 2 && IsMMDDYY(word, "/");
}

bool HasMoreText(std::string_view rest) {
  return rest.find_first_not_of(' ') != std::string_view::npos;
}

// The "$" prefix makes the conversion read hexadecimal: "1000" gives 4096. Reading into 64 bits
// first lets "FFFFFFFF" through and shows "100000000" to be too large, which gives 0, as
// unreadable text does.
std::uint32_t HexUInt32(std::string_view word) {
  const std::int64_t value = PraxoStrToInt64("$" + std::string(word), 0);
  return value < 0 || value > UINT32_MAX ? 0 : static_cast<std::uint32_t>(value);
}

// The text of the entry that began at start and ends where rest begins.
std::string_view EntryText(std::string_view line, std::size_t start, std::string_view rest) {
  // The length comes from the distance between two pointers, so rest must still be a view into the
  // very buffer of line.
  return line.substr(start, static_cast<std::size_t>(rest.data() - line.data()) - start);
}

// The collection an item of a line with several entries adds the further ones to.
TPxFTPListItems* OwnerOf(TPxFTPListItem& item) {
  // Gives null when the item is in no collection or in one of another class; the callers then stop
  // after the first entry.
  return dynamic_cast<TPxFTPListItems*>(item.Collection());
}

}  // namespace

// ---- KA9Q

bool TPxFTPLPKA9Q::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const auto words = Words(listing[0]);
  if (words.size() <= 2) return false;
  // A folder has no size column, so its time and date are words 1 and 2, one place earlier than
  // for a file.
  if (words[0].ends_with("/")) return IsKA9QTime(words[1]) && IsKA9QDate(words[2]);
  return words.size() >= 4 && ExtractNumber(words[1], false) != -1 && IsKA9QTime(words[2]) &&
         IsKA9QDate(words[3]);
}

bool TPxFTPLPKA9Q::IsHeader(std::string_view line) const {
  (void)line;
  return false;
}

bool TPxFTPLPKA9Q::IsFooter(std::string_view line) const {
  // A lone "#" also closes a listing. Otherwise the second word decides: "3 files." and "3-files"
  // both match, the dash being read as a blank.
  if (line == "#") return true;
  const auto words = Words(ReplaceAll(line, "-", " "));
  return words.size() > 1 && (words[1] == "files." || words[1] == "file." ||
                              words[1] == "files" || words[1] == "file");
}

bool TPxFTPLPKA9Q::ParseLineImpl(TPxFTPListItem& first, std::string_view path) const {
  (void)path;
  // The entries of a line are read one after the other (never by recursion, so that a long
  // line cannot exhaust the stack); each entry after the first gets an item of its own whose
  // data is that entry's text.
  const std::string line = first.Data();
  std::string_view rest = line;
  TPxFTPListItem* item = &first;
  for (;;) {
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    // Taken after the leading blanks are skipped, so that the text later given to a further item
    // begins at its name.
    const std::size_t start = rest.data() - line.data();
    const std::string word = NextWord(rest);
    if (word.empty()) return true;
    if (word.ends_with("/")) {
      item->SetItemType(TPxDirItemType::ditDirectory);
      item->SetFileName(word.substr(0, word.find('/')));
      item->SetSizeAvail(false);
    } else {
      item->SetItemType(TPxDirItemType::ditFile);
      item->SetFileName(word);
      item->SetSize(ExtractNumber(NextWord(rest), true));
    }
    const std::string time = NextWord(rest);
    // The time column comes before the date here, so the time is stored first and the date added
    // to it.
    if (!time.empty()) item->SetModifiedDate(TimeHHMMSS(time));
    const std::string date = NextWord(rest);
    if (!date.empty()) item->SetModifiedDate(item->ModifiedDate() + DateMMDDYY(date));
    // The first item keeps the whole line as its data. For "a.txt 120 12:30 01/02/95 b/ 12:31
    // 01/02/95" the second item gets "b/ 12:31 01/02/95".
    if (item != &first) item->SetData(EntryText(line, start, rest));
    TPxFTPListItems* dir = OwnerOf(first);
    // The new item is made only when text remains, so trailing blanks do not leave an empty item
    // behind.
    if (!HasMoreText(rest) || !dir) return true;
    item = MakeNewItem(*dir);
  }
}

// ---- TSX+

bool TPxFTPLPTSXPlus::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                   bool details) const {
  (void)sysDescript;
  (void)details;
  // The search runs from the end, where the closing line is expected, but it passes over lines
  // that are not footers, so text after the footer does no harm.
  for (int i = listing.Count() - 1; i >= 0; --i) {
    const std::string& line = listing[i];
    if (line.empty()) continue;
    if (IsFooter(line)) return true;
  }
  return false;
}

bool TPxFTPLPTSXPlus::IsHeader(std::string_view line) const {
  (void)line;
  return false;
}

bool TPxFTPLPTSXPlus::IsFooter(std::string_view line) const {
  // "Directory [x] / 5 Files, 20 Blocks" passes: the word before the bracket is exact, a slash
  // comes next after the bracket, and both counts follow. "Block" also covers the plural.
  const std::size_t open = line.find('[');
  if (open == std::string_view::npos || TrimRight(line.substr(0, open)) != "Directory")
    return false;
  const std::size_t close = line.find(']', open);
  if (close == std::string_view::npos) return false;
  const std::string after = PxFTPListWords::TrimLeft(line.substr(close + 1));
  if (!after.starts_with("/")) return false;
  const std::string_view counts = std::string_view(after).substr(1);
  return counts.find("Files") != std::string_view::npos &&
         counts.find("Block") != std::string_view::npos;
}

bool TPxFTPLPTSXPlus::ParseLineImpl(TPxFTPListItem& first, std::string_view path) const {
  (void)path;
  // As for KA9Q: the entries of a line in a loop, each further one an item whose data is its
  // own entry's text.
  const std::string line = first.Data();
  std::string_view rest = line;
  auto* item = static_cast<TPxTSXPlusFTPListItem*>(&first);
  for (;;) {
    while (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    const std::size_t start = rest.data() - line.data();
    const std::size_t dot = rest.find('.');
    const std::string name(rest.substr(0, dot));
    rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
    const std::string ext = NextWord(rest);
    // The extension "dsk" marks a directory and is left out of its name. "login.com 3 work.dsk 40"
    // gives the file "login.com" with 3 blocks and the directory "work" with 40.
    if (ext == "dsk") {
      item->SetItemType(TPxDirItemType::ditDirectory);
      item->SetFileName(name);
    } else {
      item->SetItemType(TPxDirItemType::ditFile);
      item->SetFileName(name + "." + ext);
    }
    item->SetNumberBlocks(PraxoStrToInt(NextWord(rest), 0));
    if (item != &first) item->SetData(EntryText(line, start, rest));
    TPxFTPListItems* dir = OwnerOf(first);
    if (!HasMoreText(rest) || !dir) return true;
    item = static_cast<TPxTSXPlusFTPListItem*>(MakeNewItem(*dir));
  }
}

// ---- VxWorks

bool TPxFTPLPVxWorks::IsHeader(std::string_view line) const {
  const auto words = Words(line);
  return words.size() > 3 && words[0] == "size" && words[1] == "date" && words[2] == "time" &&
         words[3] == "name";
}

bool TPxFTPLPVxWorks::IsFooter(std::string_view line) const {
  return TextStartsWith(line, "value");
}

bool TPxFTPLPVxWorks::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  // rest is a view into this trimmed copy, which must outlive it. The trimming also puts a "<DIR>"
  // mark at the very end, where the test below looks for it.
  const std::string data = PraxoTrim(item.Data());
  std::string_view rest = data;
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  item.SetModifiedDate(DateStrMonthDDYY(NextWord(rest), "-", false));
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(NextWord(rest)));
  if (TextEndsWith(rest, "<DIR>")) {
    item.SetItemType(TPxDirItemType::ditDirectory);
    // Five is the length of "<DIR>". The blanks before the mark remain, so "sub   <DIR>" becomes
    // "sub" only through the trim below.
    rest.remove_suffix(5);
  }
  item.SetFileName(PraxoTrim(rest));
  return true;
}

// ---- Xecom Micro RTOS

bool TPxFTPLPXecomMicroRTOS::IsHeader(std::string_view line) const {
  const std::vector<std::string> titles = {"Start", "End", "length", "File", "name"};
  // The whole line must be these five words in this order and case; an extra word means it is not
  // the header.
  return Words(line) == titles;
}

bool TPxFTPLPXecomMicroRTOS::IsFooter(std::string_view line) const {
  const auto words = Words(line);
  // "** Total 3 files, 1200 bytes **" splits into exactly seven words; the comma stays attached to
  // "files,".
  return words.size() == 7 && words[0] == "**" && words[1] == "Total" && IsNumeric(words[2]) &&
         words[3] == "files," && IsNumeric(words[4]) && words[5] == "bytes" && words[6] == "**";
}

bool TPxFTPLPXecomMicroRTOS::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxXecomMicroRTOSTPListItem&>(anItem);
  std::string_view rest = item.Data();
  // The two addresses are hexadecimal, while the length after them is read as decimal.
  item.SetMemStart(HexUInt32(NextWord(rest)));
  item.SetMemEnd(HexUInt32(NextWord(rest)));
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  // The name is all that remains of the line, so blanks inside it are kept.
  item.SetFileName(PxFTPListWords::TrimLeft(rest));
  return true;
}

}  // namespace Praxo
