/*
 * Recognizes and reads the two MPE/iX listing forms. Each IsHeader first tries the titles of its
 * own form and then falls back on IsSecondHeader, which both share, so either line of a two-line
 * heading is accepted. The ParseLineImpl methods split a line into words and pick them by
 * position; the positions differ because one form puts the file name first and the other puts it
 * last.
 */
#include "Protocols/ftp/listing/PxFTPListParseMPEiX.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::WordAt;
using PxFTPListWords::Words;

namespace {

bool BeginsWith(const std::vector<std::string>& words,
                std::initializer_list<std::string_view> titles) {
  // Guards the indexing below, which goes through as many words as there are titles.
  if (words.size() < titles.size()) return false;
  std::size_t i = 0;
  for (std::string_view title : titles)
    if (words[i++] != title) return false;
  return true;
}

std::uint32_t ToUInt32(std::string_view text) {
  const std::int64_t value = PraxoStrToInt64(text, 0);
  // Values outside the 32-bit range become 0 instead of wrapping: 5000000000 would otherwise turn
  // into 705032704, and -1 into 4294967295.
  return value < 0 || value > UINT32_MAX ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

bool TPxFTPLPMPiXBase::IsSecondHeader(const std::vector<std::string>& words) const {
  // With exactly eight words the full title row has to match; with any other count the first four
  // titles are enough.
  if (BeginsWith(words, {"SIZE", "TYP", "EOF", "LIMIT"}))
    return words.size() != 8 ||
           BeginsWith(words, {"SIZE", "TYP", "EOF", "LIMIT", "R/B", "SECTORS", "#X", "MX"});
  return words.size() == 3 && words[0].find('@') != std::string::npos && words[1] == "not" &&
         words[2] == "found";
}

std::string TPxFTPLPMPiX::GetIdent() const { return TPxFTPLPMPiXBase::GetIdent() + "LISTF"; }

bool TPxFTPLPMPiX::IsHeader(std::string_view line) const {
  std::size_t account = line.find("ACCOUNT=");
  if (account == std::string_view::npos) account = line.find("ACCOUNT =");
  std::size_t group = line.find("GROUP=");
  if (group == std::string_view::npos) group = line.find("GROUP =");
  // ACCOUNT has to stand before GROUP when both are present, and is sufficient alone. Each is
  // looked for with and without a blank before the equals sign.
  if (account != std::string_view::npos && (group == std::string_view::npos || account < group))
    return true;
  // The titles are joined by rules of dashes, so the dashes become blanks first; "CODE----LOGICAL"
  // would otherwise count as one word.
  const auto words = Words(ReplaceAll(line, "-", " "));
  if (BeginsWith(words, {"FILENAME", "CODE", "LOGICAL", "RECORD"}))
    return words.size() != 5 || words[4] == "SPACE";
  return IsSecondHeader(words);
}

bool TPxFTPLPMPiX::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxMPiXFTPListItem&>(anItem);
  const std::string& data = item.Data();
  item.SetFileName(PxFTPListWords::TrimmedColumns(data, 1, 8));
  std::string_view rest = PxFTPListWords::Columns(data, 8, data.size());
  // Column 8 is looked at again to see whether the name runs up to it. If so, the rest of that
  // word is dropped: in "ABCDEFGH* PROG 128W" the piece "H*" goes, leaving PROG as word 0 and the
  // size as word 1, just as after a shorter name.
  if (!rest.empty() && rest[0] != ' ') PxFTPListWords::NextWord(rest);
  const auto words = Words(rest);
  item.SetSize(ExtractNumber(WordAt(words, 1), true));
  item.SetRecFormat(WordAt(words, 2));
  item.SetNumberRecs(PraxoStrToInt(WordAt(words, 3), 0));
  item.SetLimit(ToUInt32(WordAt(words, 4)));
  item.SetItemType(TPxDirItemType::ditFile);
  item.SetModifiedAvail(false);
  return true;
}

std::string TPxFTPLPMPiXWithPOSIX::GetIdent() const {
  return TPxFTPLPMPiXBase::GetIdent() + "With POSIX";
}

bool TPxFTPLPMPiXWithPOSIX::IsHeader(std::string_view line) const {
  if (line.find("PATH=") != std::string_view::npos) return true;
  const auto words = Words(ReplaceAll(line, "-", " "));
  // The count and the prefix test together demand exactly these five titles.
  if (words.size() == 5 && BeginsWith(words, {"CODE", "LOGICAL", "RECORD", "SPACE", "FILENAME"}))
    return true;
  return IsSecondHeader(words);
}

bool TPxFTPLPMPiXWithPOSIX::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxMPiXFTPListItem&>(anItem);
  const auto words = Words(item.Data());
  item.SetSize(ExtractNumber(WordAt(words, 0), true));
  item.SetRecFormat(WordAt(words, 1));
  item.SetNumberRecs(PraxoStrToInt(WordAt(words, 2), 0));
  item.SetLimit(ToUInt32(WordAt(words, 3)));
  // The eight titles from SIZE to MX take words 0 to 7, which leaves the name at word 8.
  std::string name = WordAt(words, 8);
  // A trailing slash marks a directory and is not part of the name: "dev/" is stored as "dev".
  if (name.ends_with("/")) {
    name.pop_back();
    item.SetItemType(TPxDirItemType::ditDirectory);
  } else {
    item.SetItemType(TPxDirItemType::ditFile);
  }
  item.SetFileName(name);
  return true;
}

}  // namespace Praxo
