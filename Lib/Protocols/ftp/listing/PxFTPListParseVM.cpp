/*
 * Recognises and reads three kinds of VM listing: CMS minidisks by fixed columns, the Byte File
 * System and the virtual reader by words. The check methods judge the first line alone and say
 * whether the parser fits. ParseLineImpl then turns the text held by one item into its name, date
 * and whatever else the line gives. The CMS and virtual reader versions cast the item to their own
 * class, so they must be handed items of that class.
 */
#include "Protocols/ftp/listing/PxFTPListParseVM.h"

#include <limits>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::ColumnChar;
using PxFTPListWords::Columns;
using PxFTPListWords::TrimmedColumns;
using PxFTPListWords::Words;

namespace {

constexpr std::int64_t CMSBlock = 4096;

// Just the first two characters count: "A1" passes, "W1" does not. No record format can pass for a
// file mode, as "F" and "V" are too short and "DIR" has no digit in second place, so this test
// tells the two CMS layouts apart.
bool IsFileMode(std::string_view text) {
  return text.size() >= 2 && text[0] >= 'A' && text[0] <= 'V' && text[1] >= '0' && text[1] <= '6';
}

bool IsRecFormat(std::string_view text) { return text == "F" || text == "V" || text == "DIR"; }

int ToInt(std::string_view text) { return PraxoStrToInt(PraxoTrim(text), 0); }

}  // namespace

// ---- CMS minidisks

bool TPxFTPLPVMCMS::IsHeader(std::string_view line) const {
  // Blanks at the ends are forgiven, but the runs between the titles must match exactly.
  return PraxoTrim(line) == "Filename FileType  Fm Format Lrecl  Records Blocks Date      Time";
}

bool TPxFTPLPVMCMS::CheckListingAlt(const TStrings& listing, std::string_view sysDescript,
                                    bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  if (IsFileMode(TrimmedColumns(line, 19, 21)))
    return IsRecFormat(TrimmedColumns(line, 22, 24)) &&
           IsMMDDYY(TrimmedColumns(line, 52, 61), "/");
  if (!IsRecFormat(TrimmedColumns(line, 19, 21))) return false;
  // Three places for the date: MM/DD/YY from column 54 has its slashes in 56 and 59, YYYY-MM-DD
  // from 54 has its dashes in 58 and 61, and from 44 in 48 and 51.
  return (ColumnChar(line, 56) == '/' && ColumnChar(line, 59) == '/') ||
         (ColumnChar(line, 58) == '-' && ColumnChar(line, 61) == '-') ||
         (ColumnChar(line, 48) == '-' && ColumnChar(line, 51) == '-');
}

bool TPxFTPLPVMCMS::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxVMCMSFTPListItem&>(anItem);
  const std::string& data = item.Data();
  std::string name = TrimmedColumns(data, 1, 8);
  const std::string type = ColumnChar(data, 9) == ' ' ? TrimmedColumns(data, 10, 18)
                                                      : TrimmedColumns(data, 9, 17);
  if (!type.empty()) name += "." + type;
  item.SetFileName(name);
  std::string format;
  std::string_view recLength, records, blocks;
  std::size_t datePos;
  // The layout is chosen anew for each line. Format, counts and date position belong together and
  // must come from the same branch.
  if (IsFileMode(TrimmedColumns(data, 19, 21))) {
    format = TrimmedColumns(data, 23, 25);
    recLength = Columns(data, 30, 36);
    records = Columns(data, 37, 43);
    blocks = Columns(data, 44, 51);
    datePos = 52;
  } else {
    format = TrimmedColumns(data, 19, 21);
    recLength = Columns(data, 22, 30);
    records = Columns(data, 31, 41);
    blocks = Columns(data, 42, 52);
    datePos = ColumnChar(data, 48) == '-' && ColumnChar(data, 51) == '-' ? 44 : 54;
  }
  item.SetRecFormat(format);
  if (format != "DIR") {
    item.SetItemType(TPxDirItemType::ditFile);
    item.SetRecLength(ToInt(recLength));
    item.SetNumberRecs(PraxoStrToInt(PxFTPListWords::WordAt(Words(records), 0), 0));
    item.SetNumberBlocks(ToInt(blocks));
    // Record length times records, and blocks times their size, in 64 bits.
    std::int64_t size = std::int64_t(item.RecLength()) * item.NumberRecs();
    const std::int64_t blockBytes = std::int64_t(item.NumberBlocks()) * CMSBlock;
    // The record length of a variable format is an upper bound, so the product may be too high and
    // the smaller figure wins. Length 80, 1000 records and 10 blocks give 80000 against 40960, so
    // V takes 40960 while F keeps 80000.
    if (format == "V" && blockBytes < size) size = blockBytes;
    item.SetSize(size);
  } else {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetRecLength(0);
    item.SetSizeAvail(false);
  }
  const TStrings words = PxFTPListWords::WordList(Columns(data, datePos, data.size()));
  if (words.Count() == 0) return true;
  const std::string& date = words[0];
  // Three leading digits mean that the year comes first, as in 2003-05-20; 05/20/03 has a slash in
  // third place and is read month first.
  item.SetModifiedDate(IsNumeric(date, 3) && date.size() >= 3 ? DateYYMMDD(date) : DateMMDDYY(date));
  // A date without its time is the word list's index error.
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(words[1]));
  if (words.Count() > 2 && words[2] != "-") item.SetOwnerName(words[2]);
  return true;
}

// ---- Byte File System

bool TPxFTPLPVMBFS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                 bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  if (!line.empty() && !line.ends_with("'")) return false;
  const auto words = Words(line);
  // The third and fifth words are read next, so a shorter line, an empty one included, must leave
  // here.
  if (words.size() <= 4) return false;
  return IsMMDDYY(words[0], "/") && (words[2][0] == 'F' || words[2][0] == 'D') &&
         words[4] != "-";
}

bool TPxFTPLPVMBFS::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  const std::string& data = item.Data();
  const std::size_t quote = data.find('\'');
  // Words are cut from the text before the first apostrophe, so blanks in a name cannot shift
  // them. Without an apostrophe the whole line is split and no name is set.
  const auto words = Words(std::string_view(data).substr(0, quote));
  if (quote != std::string::npos) {
    std::string name = data.substr(quote + 1);
    // One closing apostrophe goes and those inside the name stay, so 'it's' gives it's.
    if (name.ends_with("'")) name.pop_back();
    item.SetFileName(name);
  }
  if (words.size() > 0) item.SetModifiedDate(DateMMDDYY(words[0]));
  if (words.size() > 1) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(words[1]));
  if (words.size() > 2)
    item.SetItemType(words[2] == "D" ? TPxDirItemType::ditDirectory : TPxDirItemType::ditFile);
  if (words.size() > 4) {
    // The fifth word is the size if the fourth is a number; a dash there makes the size
    // unavailable.
    if (IsNumeric(words[3])) {
      item.SetSize(PraxoStrToInt64(words[4], 0));
      item.SetSizeAvail(true);
    } else {
      item.SetSizeAvail(false);
    }
  }
  return true;
}

// ---- virtual reader

bool TPxFTPLVirtualReader::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                        bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const auto words = Words(listing[0]);
  return words.size() > 2 && words[0].size() == 4 && IsNumeric(words[0]) &&
         words[2].size() == 8 && IsNumeric(words[2]);
}

bool TPxFTPLVirtualReader::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxVMVirtualReaderFTPListItem&>(anItem);
  const auto words = Words(item.Data());
  // The name needs a sixth word; a seventh is joined to it with a dot, so PROFILE and EXEC give
  // PROFILE.EXEC.
  if (words.size() > 5) {
    std::string name = words[5];
    if (words.size() > 6) name += "." + words[6];
    item.SetFileName(name);
  }
  if (words.size() > 2) item.SetNumberRecs(PraxoStrToInt(words[2], 0));
  if (words.size() > 3) item.SetModifiedDate(DateYYMMDD(words[3]));
  if (words.size() > 4) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(words[1]));
  return true;
}

}  // namespace Praxo
