/*
 * Recognises TOPS-20 directory listings and turns each line into an item. CheckListing looks at
 * the system text, then at the shape of the lines. ParseLineImpl tells three forms apart by their
 * punctuation: a directory header, a bare name, and a long entry beginning with "<". Local names
 * are lower-cased, and the file name keeps the listed text.
 */
#include "Protocols/ftp/listing/PxFTPListParseTOPS20.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;

namespace {

// A "DEV:<DIRECTORY>" header: the ":<" stands before the first ">".
bool HasDirHeader(std::string_view line) {
  const std::size_t open = line.find(":<");
  return open != std::string_view::npos && open < line.find('>');
}

// Without ch, find gives npos and the whole text is returned; UpToLast keeps to the same rule.
std::string UpToFirst(std::string_view text, char ch) {
  return std::string(text.substr(0, text.find(ch)));
}

std::string UpToLast(std::string_view text, char ch) {
  const std::size_t at = text.rfind(ch);
  return std::string(at == std::string_view::npos ? text : text.substr(0, at));
}

}  // namespace

bool TPxFTPLPTOPS20::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                  bool details) const {
  (void)details;
  if (sysDescript.substr(0, sysDescript.find(' ')) == "TOPS20") return true;
  bool result = false;
  if (listing.Count() == 0) return false;
  const std::string& first = listing[0];
  std::vector<std::string> parts;
  SplitDelimitedString(first, parts, ',', false);
  // Two ";" in the first comma field and a date and time in the fourth mark the long form; that
  // fourth field is what ParseLineImpl reads as the modification date.
  if (!parts.empty() && CharsInStr(';', parts[0]) == 2 && parts.size() > 3) {
    std::string_view fourth = parts[3];
    const std::string date = PxFTPListWords::NextWord(fourth);
    result = IsDDMonthYY(date, "-") && IsHHMMSS(PraxoTrim(fourth), ":");
  }
  if (HasDirHeader(first)) {
    // Under a header one unfit line rejects the listing: names hold no blank, and a third dotted
    // part must be a number.
    for (int i = 1; i < listing.Count(); ++i) {
      const std::string& line = listing[i];
      if (line.find(' ') != std::string::npos) return false;
      std::vector<std::string> name;
      SplitDelimitedString(line, name, '.', false);
      if (name.size() == 3 && !IsNumeric(name[2])) return false;
    }
    result = true;
  }
  return result;
}

bool TPxFTPLPTOPS20::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxTOPS20FTPListItem&>(anItem);
  const std::string& data = item.Data();
  const std::size_t open = data.find(":<");
  // The first ">" must be the last character, so long entries don't match. "PS:<ANONYMOUS>" has
  // open 2 and size 14, so 9 characters from position 4 give "anonymous".
  if (open != std::string::npos && !data.empty() && data.find('>') == data.size() - 1) {
    item.SetFileName(data);
    item.SetItemType(TPxDirItemType::ditDirectory);
    const std::string inner = data.substr(open + 2, data.size() - 1 - (open + 2));
    item.SetLocalFileName(PxSafeLocalName(PraxoLowerCase(UpToFirst(inner, '.'))));
    item.SetSizeAvail(false);
    item.SetModifiedAvail(false);
    return true;
  }
  if (!data.starts_with("<")) {
    item.SetFileName(data);
    // Cutting at the last "." drops the generation: "LOGIN.CMD.1" becomes "login.cmd".
    item.SetLocalFileName(PxSafeLocalName(PraxoLowerCase(UpToLast(data, '.'))));
    item.SetSizeAvail(false);
    item.SetModifiedAvail(false);
    if (data.find(".DIRECTORY.") != std::string::npos)
      item.SetItemType(TPxDirItemType::ditDirectory);
    return true;
  }
  std::string rest = data;
  const std::string name = Fetch(rest, ";");
  item.SetFileName(name);
  // The fields are consumed strictly in order: these three calls discard what stands between the
  // name and the creation date.
  Fetch(rest, ";");
  Fetch(rest, ",");
  Fetch(rest, ",");
  std::string date = Fetch(rest, " ");
  std::string time = Fetch(rest, ",");
  item.SetCreationDate(DateDDStrMonthYY(date, "-") + TimeHHMMSS(PraxoTrim(time)));
  date = Fetch(rest, " ");
  item.SetModifiedDate(DateDDStrMonthYY(date, "-") + TimeHHMMSS(PraxoTrim(rest)));
  const std::size_t close = name.find('>');
  const std::string local =
      PraxoLowerCase(close == std::string::npos ? std::string() : name.substr(close + 1));
  // The text is already in lower case here. "info.directory.1" becomes the directory "info", while
  // "login.cmd.2" stays a file, "login.cmd".
  if (local.find(".directory") == std::string::npos) {
    item.SetLocalFileName(PxSafeLocalName(UpToLast(local, '.')));
  } else {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetLocalFileName(PxSafeLocalName(UpToFirst(local, '.')));
  }
  return true;
}

}  // namespace Praxo
