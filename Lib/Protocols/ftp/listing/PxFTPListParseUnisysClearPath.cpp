/*
 * Reads Unisys ClearPath reports into items. ParseListing passes over blank lines, headers,
 * footers and continuation lines, joins each remaining line with its folded parts, and has the
 * result parsed. ParseLineImpl accepts an entry only if its size, date and time columns all have
 * the expected form.
 */
#include "Protocols/ftp/listing/PxFTPListParseUnisysClearPath.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxStrings.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::Words;

bool TPxFTPLPUnisysClearPath::IsHeader(std::string_view line) const {
  const auto words = Words(line);
  return words.size() > 2 && words[0] == "Report" && words[1] == "for:";
}

bool TPxFTPLPUnisysClearPath::IsFooter(std::string_view line) const {
  const auto words = Words(line);
  // Only the second and fourth words are compared, in singular or plural; the counts themselves
  // aren't checked.
  return words.size() == 4 && (words[1] == "Files" || words[1] == "File") &&
         (words[3] == "Octets" || words[3] == "Octet");
}

bool TPxFTPLPUnisysClearPath::IsContinuedLine(std::string_view line) {
  return !line.empty() && line[0] == ' ';
}

bool TPxFTPLPUnisysClearPath::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (PxStrings::IsWhiteString(line) || IsHeader(line) || IsFooter(line) ||
        IsContinuedLine(line))
      continue;
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(UnfoldLines(line, i, listing));
    if (!ParseLine(*item)) {
      // The item was added to dir before parsing, so a failed one is taken out again. Entries
      // parsed earlier stay in dir although the result is false.
      dir.Delete(item->Index());
      return false;
    }
  }
  return true;
}

bool TPxFTPLPUnisysClearPath::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxUnisysClearPathFTPListItem&>(anItem);
  item.SetItemType(TPxDirItemType::ditFile);
  const auto words = Words(item.Data());
  // Five words are needed, since words[4] is read below.
  if (words.size() <= 4) return false;
  item.SetFileName(words[0]);
  item.SetFileKind(words[1]);
  bool result = false;
  if (IsNumeric(words[2])) {
    item.SetSize(PraxoStrToInt64(words[2], 0));
    item.SetSizeAvail(true);
    if (IsMMDDYY(words[3], "/")) {
      item.SetCreationDate(DateMMDDYY(words[3]));
      if (IsHHMMSS(words[4], ":")) {
        item.SetCreationDate(item.CreationDate() + TimeHHMMSS(words[4]));
        result = true;
      }
    }
  }
  // The name's last "/" part is the local name.
  const std::string local = words[0].substr(words[0].rfind('/') + 1);
  // A name without "/" is used whole, because npos + 1 wraps to 0. One ending in "/" leaves
  // nothing and fails the entry.
  if (local.empty()) return false;
  item.SetLocalFileName(PxSafeLocalName(local));
  return result;
}

}  // namespace Praxo
