/*
 * Checks and parses listings divided into sections for files, directories and links. CheckListing
 * and ParseListing walk the lines alike: a header switches the section, empty lines are skipped,
 * and lines before the first header count as files. ParseListing gives each new item its type and
 * raw line, and ParseLineImpl picks the entry reader by that type. Links need ParseListing's own
 * loop, since one link can span several lines.
 */
#include "Protocols/ftp/listing/PxFTPListParseStratusVOS.h"

#include <limits>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

namespace {

enum class TSection { Files, Dirs, Links };

// Turns a block count into a size in bytes: 3 blocks give 12288.
constexpr std::int64_t VOSBlock = 4096;

std::string_view DropOneBlank(std::string_view line) {
  if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  return line;
}

// Tells a date from a file format word in the optional position before the date.
bool BeginsWithTwoDigits(std::string_view word) {
  return word.size() >= 2 && IsNumeric(word[0]) && IsNumeric(word[1]);
}

// The entry of a file or directory line; files carry a file format word.
bool ParseEntry(TPxStratusVOSFTPListItem& item, bool file) {
  std::string_view rest = DropOneBlank(item.Data());
  const std::string access = NextWord(rest);
  item.SetAccess(access);
  if (file) item.SetPermissionDisplay(access);
  // The access word must be a single character. Any other length means this is no entry line, and
  // the field is cleared again.
  if (access.size() != 1) {
    item.SetAccess("");
    return false;
  }
  const std::string blocks = NextWord(rest);
  if (!IsNumeric(blocks)) return false;
  // The block count's product is taken in 64 bits; the count's field keeps 32.
  const std::int64_t count = PraxoStrToInt64(blocks, 0);
  // A count above 2147483647 is stored as 2147483647 instead of being cut to its low 32 bits.
  item.SetNumberBlocks(static_cast<std::int32_t>(
      std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max())));
  if (file) item.SetFileFormat(NextWord(rest));
  // Dividing the limit tests the product before it is taken. A count above 2251799813685247 would
  // overflow, so no size is set for it.
  if (count <= std::numeric_limits<std::int64_t>::max() / VOSBlock) item.SetSize(count * VOSBlock);
  item.SetSizeAvail(true);
  const std::string date = NextWord(rest);
  if (!IsYYYYMMDD(date)) return false;
  item.SetModifiedDate(DateYYMMDD(date));
  const std::string time = NextWord(rest);
  if (!IsHHMMSS(time, ":")) return false;
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  item.SetFileName(PxFTPListWords::TrimLeft(rest));
  return true;
}

}  // namespace

bool TPxFTPLPStratusVOS::IsFilesHeader(std::string_view line) {
  if (!TextStartsWith(line, "Files: ")) return false;
  const std::size_t at = line.find("Blocks: ");
  // "Files: " takes indexes 0 to 6, so "Blocks: " must start at 8 or later, leaving room for a
  // count. In "Files: 7 Blocks: 10" it starts at 9.
  return at != std::string_view::npos && at + 1 > 8;
}

bool TPxFTPLPStratusVOS::IsDirsHeader(std::string_view line) {
  return TextStartsWith(line, "Dirs: ");
}

bool TPxFTPLPStratusVOS::IsLinksHeader(std::string_view line) {
  return TextStartsWith(line, "Links: ");
}

bool TPxFTPLPStratusVOS::IsValidDirEntry(std::string_view line) {
  std::string_view rest = DropOneBlank(line);
  // Each NextWord call uses up a word, so these tests must stay in column order. The name is not
  // tested.
  return NextWord(rest).size() == 1 && IsNumeric(NextWord(rest)) && IsYYYYMMDD(NextWord(rest)) &&
         IsHHMMSS(NextWord(rest), ":");
}

bool TPxFTPLPStratusVOS::IsValidFileEntry(std::string_view line) {
  std::string_view rest = DropOneBlank(line);
  if (NextWord(rest).size() != 1 || !IsNumeric(NextWord(rest))) return false;
  std::string word = NextWord(rest);
  if (!BeginsWithTwoDigits(word)) word = NextWord(rest);
  return IsYYYYMMDD(word) && IsHHMMSS(NextWord(rest), ":");
}

bool TPxFTPLPStratusVOS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                      bool details) const {
  (void)sysDescript;
  (void)details;
  TSection section = TSection::Files;
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty()) continue;
    if (IsFilesHeader(line)) {
      section = TSection::Files;
    } else if (IsDirsHeader(line)) {
      section = TSection::Dirs;
    } else if (IsLinksHeader(line)) {
      // Lines in this section are not tested for their shape.
      section = TSection::Links;
    } else if (section == TSection::Files) {
      if (!IsValidFileEntry(line)) return false;
    } else if (section == TSection::Dirs) {
      if (!IsValidDirEntry(line)) return false;
    }
  }
  return true;
}

bool TPxFTPLPStratusVOS::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  TSection section = TSection::Files;
  bool pending = false;
  std::string link;
  // The type must be set before ParseLine, which depends on it. An item that fails is taken out of
  // the list again, while the items added before it stay.
  auto add = [&](TPxDirItemType type, std::string_view data) {
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetItemType(type);
    item->SetData(data);
    if (ParseLine(*item)) return true;
    dir.Delete(item->Index());
    return false;
  };
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty()) continue;
    if (IsFilesHeader(line)) {
      section = TSection::Files;
    } else if (IsDirsHeader(line)) {
      section = TSection::Dirs;
    } else if (IsLinksHeader(line)) {
      section = TSection::Links;
    } else if (section != TSection::Links) {
      if (!add(section == TSection::Files ? TPxDirItemType::ditFile
                                          : TPxDirItemType::ditDirectory,
               line))
        return false;
    } else if (!pending) {
      // Trailing blanks would hide an arrow at the end of the line, the sign that the target
      // follows on later lines.
      link = TrimRight(line);
      if (link.ends_with("->"))
        pending = true;
      else if (!add(TPxDirItemType::ditSymbolicLink, link))
        return false;
    } else {
      link += line.starts_with("+") ? line.substr(1) : line;
      // Looks one line ahead, because only the lack of another "+" line shows that the link is
      // complete. A line ending in "->" followed by "+ab" and "+cd" yields the single target
      // "abcd".
      const bool more = i + 1 < listing.Count() && listing[i + 1].starts_with("+");
      if (!more) {
        pending = false;
        if (!add(TPxDirItemType::ditSymbolicLink, link)) return false;
      }
    }
  }
  return true;
}

bool TPxFTPLPStratusVOS::ParseFileEntry(TPxStratusVOSFTPListItem& item) {
  return ParseEntry(item, true);
}

bool TPxFTPLPStratusVOS::ParseDirEntry(TPxStratusVOSFTPListItem& item) {
  return ParseEntry(item, false);
}

bool TPxFTPLPStratusVOS::ParseLinkEntry(TPxStratusVOSFTPListItem& item) {
  std::string_view rest = item.Data();
  const std::string date = NextWord(rest);
  if (!IsYYYYMMDD(date)) return false;
  item.SetModifiedDate(DateYYMMDD(date));
  const std::string time = NextWord(rest);
  if (!IsHHMMSS(time, ":")) return false;
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  const std::size_t arrow = rest.find("->");
  // Without an arrow, substr takes the whole rest as the name and no target is set. From " x -> y"
  // come the name "x" and the target "y".
  item.SetFileName(PxFTPListWords::TrimLeft(TrimRight(rest.substr(0, arrow))));
  if (arrow != std::string_view::npos) item.SetLinkedItemName(PraxoTrim(rest.substr(arrow + 2)));
  item.SetSizeAvail(false);
  return true;
}

bool TPxFTPLPStratusVOS::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxStratusVOSFTPListItem&>(anItem);
  switch (item.ItemType()) {
    case TPxDirItemType::ditDirectory:
      return ParseDirEntry(item);
    case TPxDirItemType::ditFile:
      return ParseFileEntry(item);
    case TPxDirItemType::ditSymbolicLink:
      return ParseLinkEntry(item);
    // An item of another type has no line format here and is refused.
    default:
      return false;
  }
}

}  // namespace Praxo
