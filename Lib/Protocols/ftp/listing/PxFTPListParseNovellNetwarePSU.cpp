/*
 * Reads two listing styles that share a 12-hour time but differ in their permissions, one with
 * bracketed rights and one with Unix letters. Each CheckListing judges the first line alone, and
 * the matching ParseLineImpl takes the columns from left to right with NextWord. Each such call
 * shortens the remaining text, so the calls must stay in column order. Both parsers store the date
 * first and then add the time to it.
 */
#include "Protocols/ftp/listing/PxFTPListParseNovellNetwarePSU.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

namespace {

bool IsDirLetter(std::string_view data) {
  return !data.empty() && (data[0] == 'D' || data[0] == 'd');
}

}  // namespace

// ---- DOS name space

bool TPxFTPLPNetwarePSUDos::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  if (line.empty() || std::string_view("dD-").find(line[0]) == std::string_view::npos)
    return false;
  // Only the first 12 characters are searched, enough for a type letter, a blank and ten
  // characters of bracketed rights, so later text in the line cannot pass for rights.
  const std::string rights = ExtractNovellPerms(std::string_view(line).substr(0, 12));
  return rights.size() == 8 && IsValidNovellPermissionStr(rights) && IsNovelPSPattern(line);
}

bool TPxFTPLPNetwarePSUDos::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxNovellPSU_DOSFTPListItem&>(anItem);
  const std::string& data = item.Data();
  item.SetItemType(IsDirLetter(data) ? TPxDirItemType::ditDirectory : TPxDirItemType::ditFile);
  // The type letter is cut off first, so "d[RWCEAFMS]" and "d [RWCEAFMS]" give the same next word.
  // The test for empty data matters because substr(1) on an empty view throws.
  std::string_view rest = std::string_view(data).substr(data.empty() ? 0 : 1);
  const std::string rights = ExtractNovellPerms(NextWord(rest));
  item.SetNovellPermissions(rights);
  item.SetPermissionDisplay("[" + rights + "]");
  item.SetOwnerName(NextWord(rest));
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  const std::string month = NextWord(rest).substr(0, 3);
  std::string day = NextWord(rest);
  // Turns "16," into "16"; with no comma, find gives npos and the whole word stays.
  day = day.substr(0, day.find(','));
  const std::string year = NextWord(rest);
  item.SetModifiedDate(DateStrMonthDDYY(month + " " + day + " " + year, " ", false));
  const std::string time = NextWord(rest);
  // The clock time is read into a variable beforehand because the operands of + have no fixed
  // order of evaluation. "3:05" and "pm" are joined to "3:05pm".
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time + NextWord(rest)));
  item.SetFileName(StripSpaces(rest, 1));
  return true;
}

// ---- NFS name space

bool TPxFTPLPNetwarePSUNFS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  std::string line = listing[0];
  // The tenth permission character may stand apart. In "-rwxrwxrw x 1" index 9 is a blank, and
  // removing it gives "-rwxrwxrwx 1", which also puts the later words at their expected indexes.
  if (line.size() > 9 && line[9] == ' ') line.erase(9, 1);
  if (!IsValidUnixPerms(line, true)) return false;
  const auto words = PxFTPListWords::Words(line);
  // The indexes below count permissions 0, links 1, owner 2, group 3, size 4, month 5, day 6, year
  // 7, time 8 and AM or PM 9, so ten words are the least that can be tested.
  if (words.size() < 10) return false;
  if (!TextIsSame(words[9], "AM") && !TextIsSame(words[9], "PM")) return false;
  if (!IsNumeric(words[6].substr(0, words[6].find(','))) || !IsNumeric(words[7])) return false;
  return words[8].size() > 2 && words[8][2] == ':' &&
         PxGlobalProtocols::StrToMonth(words[5]) != 0;
}

bool TPxFTPLPNetwarePSUNFS::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxNovellPSU_NFSFTPListItem&>(anItem);
  std::string_view rest = item.Data();
  std::string perms = NextWord(rest);
  {
    // The next word is read from a copy of the view. If it is the numeric link count, rest is left
    // alone and the count is read later; otherwise it is the split-off end of the permissions and
    // is joined on.
    std::string_view peek = rest;
    const std::string next = NextWord(peek);
    if (!IsNumeric(next)) {
      perms += next;
      rest = peek;
    }
  }
  item.SetItemType(perms.starts_with("-") ? TPxDirItemType::ditFile
                                          : TPxDirItemType::ditDirectory);
  // Gives three letters from an offset, or nothing when the text is too short, where substr could
  // throw. "-rwxr-x---" yields "rwx", "r-x" and "---" for offsets 1, 4 and 7.
  auto part = [&](std::size_t from) { return perms.size() > from ? perms.substr(from, 3) : ""; };
  item.SetUnixOwnerPermissions(part(1));
  item.SetUnixGroupPermissions(part(4));
  item.SetUnixOtherPermissions(part(7));
  item.SetPermissionDisplay(perms);
  item.SetLinkCount(PraxoStrToInt(NextWord(rest), 0));
  item.SetOwnerName(NextWord(rest));
  item.SetGroupName(NextWord(rest));
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  const std::string month = PraxoUpperCase(NextWord(rest));
  std::string day = NextWord(rest);
  day = day.substr(0, day.find(','));
  const std::string year = NextWord(rest);
  item.SetModifiedDate(DateYYStrMonthDD(year + " " + month + " " + day, " "));
  const std::string time = NextWord(rest);
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time + NextWord(rest)));
  std::string name = StripSpaces(rest, 1);
  // In "lib -> /usr/lib" the arrow is at 3, so the target starts at 3 + 4 = 7 and the name is cut
  // to three characters. The target must be copied before the cut removes it.
  const std::size_t arrow = name.find(" -> ");
  if (arrow != std::string::npos) {
    item.SetLinkedItemName(name.substr(arrow + 4));
    name.resize(arrow);
  }
  item.SetFileName(name);
  item.SetLocalFileName(PxSafeLocalName(name));
  return true;
}

}  // namespace Praxo
