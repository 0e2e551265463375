/*
 * Recognises a WinQVT/NET listing by the fixed date and time columns of its first line, then reads
 * each entry partly by column (name and directory mark) and partly by word (size and date, with
 * the time as what remains).
 */
#include "Protocols/ftp/listing/PxFTPListParseWinQVTNET.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::ColumnChar;
using PxFTPListWords::Columns;
using PxFTPListWords::NextWord;

bool TPxFTPLPWinQVNet::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                    bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& line = listing[0];
  // ColumnChar gives NUL past the end, so a short or empty first line fails here without a length
  // test.
  return ColumnChar(line, 38) == '-' && ColumnChar(line, 41) == '-' &&
         ColumnChar(line, 49) == ':' && IsMMDDYY(Columns(line, 36, 45), "-") &&
         ColumnChar(line, 46) == ' ' && IsHHMMSS(Columns(line, 47, 51), ":");
}

bool TPxFTPLPWinQVNet::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  const std::string& data = item.Data();
  std::string name = ExtractQVNETFileName(data);
  // The name column holds the base name and the extension apart ("README   TXT"), without
  // the dot that joins them.
  const std::string_view column = Columns(data, 1, 12);
  if (column.find('.') == std::string_view::npos) {
    const auto words = PxFTPListWords::Words(column);
    // "README   TXT" becomes "README.TXT"; with one word, or more than two, the name from
    // ExtractQVNETFileName stands.
    if (words.size() == 2) name = words[0] + "." + words[1];
  }
  item.SetFileName(name.substr(0, name.find('/')));
  // A name that fills all 12 columns leaves its slash in column 13, so the test reaches one column
  // further than the name.
  if (Columns(data, 1, 13).find('/') != std::string_view::npos)
    item.SetItemType(TPxDirItemType::ditDirectory);
  std::string_view rest = data.size() > 13 ? std::string_view(data).substr(13) : std::string_view();
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  item.SetModifiedDate(DateMMDDYY(NextWord(rest)));
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(PraxoTrim(rest)));
  return true;
}

}  // namespace Praxo
