/*
 * Checks and parses listings whose lines hold a DOS name, a size or "<DIR>", a date, a time and
 * sometimes a long name. CheckListing demands that every line fit, long name included, and refuses
 * an empty listing. ParseLineImpl reads the same words in the same order but does not test the
 * names again.
 */
#include "Protocols/ftp/listing/PxFTPListParseSuperTCP.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

namespace {

constexpr std::string_view AcuteAccent = "\xC2\xB4";  // U+00B4, allowed in DOS names

// Counts the characters of a DOS name part; -1 at a character DOS names do not allow.
int DOSNameChars(std::string_view part) {
  int count = 0;
  // The header counts characters while the body moves i by bytes, so the two-byte accent counts
  // once: "A", accent, "B" is four bytes but gives 3.
  for (std::size_t i = 0; i < part.size(); ++count) {
    if (part.substr(i).starts_with(AcuteAccent)) {
      i += AcuteAccent.size();
      continue;
    }
    const char c = part[i++];
    if (IsAlphaNumeric(c)) continue;
    if (std::string_view("_$~!#%&-{}()@'").find(c) == std::string_view::npos) return -1;
  }
  return count;
}

bool IsDate(std::string_view word) { return IsMMDDYY(word, "/") || IsMMDDYY(word, "-"); }

}  // namespace

bool TPxFTPLPSuperTCP::IsValidMSDOSFileName(std::string_view name) {
  if (name == "." || name == "..") return true;
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos) return false;
  const int baseChars = DOSNameChars(base);
  // A name without a dot has an empty extension, which counts 0 and passes. ".TXT" fails because
  // its base is empty.
  return baseChars >= 1 && baseChars <= 8 && DOSNameChars(ext) >= 0;
}

bool TPxFTPLPSuperTCP::IsValidWin32FileName(std::string_view name) {
  if (name == "." || name == "..") return true;
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  // The length of 10 is given because the last forbidden character is a NUL, at which a plain
  // literal would end.
  return name.find_first_of(std::string_view("\"*/:<>?\\|\0", 10)) == std::string_view::npos;
}

bool TPxFTPLPSuperTCP::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                    bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  for (int i = 0; i < listing.Count(); ++i) {
    std::string_view rest = listing[i];
    if (!IsValidMSDOSFileName(NextWord(rest))) return false;
    const std::string size = NextWord(rest);
    if (size != "<DIR>" && !IsNumeric(size)) return false;
    if (!IsDate(NextWord(rest))) return false;
    if (!IsHHMMSS(NextWord(rest), ":")) return false;
    // The rest still begins with the separator, so one character is dropped. A line with a single
    // blank after the time leaves an empty name and is refused.
    if (!rest.empty() && !IsValidWin32FileName(rest.substr(1))) return false;
  }
  return true;
}

bool TPxFTPLPSuperTCP::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxSuperTCPFTPListItem&>(anItem);
  std::string_view rest = item.Data();
  const std::string shortName = NextWord(rest);
  item.SetFileName(shortName);
  item.SetShortFileName(shortName);
  const std::string size = NextWord(rest);
  if (size == "<DIR>") {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetSizeAvail(false);
  } else {
    item.SetItemType(TPxDirItemType::ditFile);
    if (!IsNumeric(size)) return false;
    item.SetSize(PraxoStrToInt64(size, 0));
  }
  const std::string date = NextWord(rest);
  if (!IsDate(date)) return false;
  item.SetModifiedDate(DateMMDDYY(date));
  const std::string time = NextWord(rest);
  const bool result = IsHHMMSS(time, ":");
  if (result) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  // The long name replaces the short one as the file name; it is the whole rest of the line, so
  // blanks in it survive. This happens even when the time is bad and the result is false.
  if (rest.size() > 1) item.SetFileName(rest.substr(1));
  return result;
}

}  // namespace Praxo
