#include "Protocols/ftp/listing/PxFTPListParseWindowsNT.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "rtl/PxConvert.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

std::string_view TrimLeftBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// The word before the next blank (all of the rest when there is none); the rest continues
// after that blank.
std::string_view FetchWord(std::string_view& rest) {
  const std::size_t at = rest.find(' ');
  std::string_view word = rest.substr(0, at);
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return word;
}

bool BeginsWithBlanks(std::string_view text, std::size_t count) {
  if (text.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i)
    if (text[i] != ' ') return false;
  return true;
}

// The sniffer reads these of every line: they copy only a size column that holds commas.

// The number of the size column (19 characters from the 20th, less a digit and blank that end
// it), commas left out; -1 when it is none.
std::int64_t SizeColumn(std::string_view line) {
  std::string_view size = line.size() > 19 ? line.substr(19, 19) : std::string_view();
  if (size.size() == 19 && size[16] >= '0' && size[16] <= '9' && size[17] == ' ')
    size = size.substr(0, 17);
  if (size.find(',') == std::string_view::npos) return PraxoStrToInt64(size, -1);
  return PraxoStrToInt64(ReplaceAll(std::string(size), ",", ""), -1);
}

// IsVMBFS of the line upper-cased: its type column compared without regard to case.
bool IsVMBFSAnyCase(std::string_view line) {
  std::string_view words[5];
  return PxFTPCommon::FirstWords(line, words, 5) == 5 &&
         (SameText(words[2], "F") || SameText(words[2], "D")) &&
         (IsNumeric(words[4]) || words[4] == "-");
}

}  // namespace

bool TPxFTPLPWindowsNT::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                     bool details) const {
  (void)sysDescript;
  (void)details;
  using namespace PxFTPCommon;
  bool result = false, sawDir = false;
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty() || IsSubDirContentsBanner(line)) continue;
    // The tests below ignore case: " <DIR> " is compared without it, the rest are digits.
    const std::string_view view = line;
    for (std::size_t at = 21; at <= 25 && at + 7 <= view.size(); ++at)
      if (SameText(view.substr(at, 7), " <DIR> ")) {
        sawDir = true;
        break;
      }
    const std::string_view first8 = view.substr(0, 8);
    const bool dateShape = IsMMDDYY(first8, "-") || IsMMDDYY(first8, "/") || IsYYYYMMDD(view) ||
                           IsMMDDYY(view, "-");
    if (dateShape && (sawDir || SizeColumn(view) >= 0)) result = !IsVMBFSAnyCase(view);
  }
  return result;
}

bool TPxFTPLPWindowsNT::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  std::string path;
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty()) continue;
    if (PxFTPCommon::IsSubDirContentsBanner(line)) {
      path = line.substr(0, line.size() - 1);
      continue;
    }
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(line);
    if (!ParseLine(*item, path)) {
      dir.Delete(item->Index());
      return false;
    }
  }
  return true;
}

bool TPxFTPLPWindowsNT::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  using namespace PxFTPCommon;
  // The line is read through views of the item's own text: nothing is copied but the fields
  // the item keeps.
  const std::string_view data = item.Data();
  std::string_view rest;
  try {
    if (data.size() < 4 || !IsNumeric(data.substr(0, 4)) ||
        (data.size() > 4 && data[4] >= '0' && data[4] <= '9')) {
      rest = data;
      const std::string_view date = FetchWord(rest);
      rest = TrimLeftBlanks(rest);
      const std::string_view time = FetchWord(rest);
      item.SetModifiedDate(DateMMDDYY(date) + TimeHHMMSS(time));
    } else {
      const std::string date = std::string(data.substr(0, 4)) + "/" +
                               std::string(data.size() > 5 ? data.substr(5, 2) : std::string_view()) +
                               "/" + std::string(data.size() > 8 ? data.substr(8, 2) : std::string_view());
      rest = data.size() > 10 ? TrimLeftBlanks(data.substr(10)) : std::string_view();
      const std::string_view time = FetchWord(rest);
      item.SetModifiedDate(DateYYMMDD(date) + TimeHHMMSS(time));
    }
  } catch (const EConvertError&) {
    // A date or time the calendar refuses: the entry stays, without a date.
    item.SetModifiedDate(0);
  }
  std::string_view name;
  for (;;) {
    rest = TrimLeftBlanks(rest);
    std::string_view word = FetchWord(rest);
    std::string withoutCommas;
    if (word.find(',') != std::string_view::npos) {
      withoutCommas = ReplaceAll(std::string(word), ",", "");
      word = withoutCommas;
    }
    if (SameText(word, "<DIR>")) {
      item.SetItemType(TPxDirItemType::ditDirectory);
      item.SetSizeAvail(false);
      if (BeginsWithBlanks(rest, 17))
        name = rest.substr(17);
      else if (BeginsWithBlanks(rest, 9))
        name = rest.substr(9);
      else
        name = rest;
      break;
    }
    if (SameText(word, "AM") || SameText(word, "PM")) {
      int hour, minute, second, msec;
      DecodeTime(item.ModifiedDate(), hour, minute, second, msec);
      if (SameText(word, "AM") && hour == 12) item.SetModifiedDate(item.ModifiedDate() - 0.5);
      if (SameText(word, "PM") && hour < 12) item.SetModifiedDate(item.ModifiedDate() + 0.5);
      continue;
    }
    item.SetItemType(TPxDirItemType::ditFile);
    item.SetSize(PraxoStrToInt64(word, 0));
    name = rest;
    break;
  }
  item.SetLocalFileName("");
  if (!path.empty()) {
    item.SetLocalFileName(PxSafeLocalName(name));
    std::string full = std::string(path) + "\\" + std::string(name);
    if (full.starts_with(".\\")) full.erase(0, 2);
    item.SetFileName(full);
    return true;
  }
  item.SetFileName(name);
  return true;
}

}  // namespace Praxo
