#include "Protocols/ftp/listing/PxFTPListParsePCNFSD.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;

namespace {

bool EndsInAP(std::string_view word) {
  return !word.empty() && (word.back() == 'a' || word.back() == 'p');
}

}  // namespace

bool TPxFTPLPPCNFSD::CheckLine(std::string_view line) {
  // The sniffer asks this of every line of a listing until one fits, so it copies nothing. The
  // last word ends at the line's last character beyond the blank: the "a" or "p" of the time,
  // which turns most other lines away at once. Then the words are cut as views, one more than
  // an entry can have.
  std::size_t n = line.size();
  while (n > 0 && static_cast<unsigned char>(line[n - 1]) <= ' ') --n;
  if (n == 0 || (line[n - 1] != 'a' && line[n - 1] != 'p')) return false;
  constexpr std::size_t MaxWords = 5;
  std::string_view words[MaxWords + 1];
  const std::size_t count = FirstWords(line.substr(0, n), words, MaxWords + 1);
  if (count <= 3 || count > MaxWords) return false;
  std::string_view time = words[count - 1];
  if (!EndsInAP(time)) return false;
  time = time.substr(0, time.find('a'));
  time = time.substr(0, time.find('p'));
  if (!IsHHMMSS(time, ":")) return false;
  if (!IsMMDDYY(words[count - 2], "-")) return false;
  const std::string_view size = words[count - 3];
  return IsNumeric(size) || size == "<dir>";
}

bool TPxFTPLPPCNFSD::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                  bool details) const {
  (void)sysDescript;
  (void)details;
  for (int i = 0; i < listing.Count(); ++i)
    if (CheckLine(listing[i])) return true;
  return false;
}

bool TPxFTPLPPCNFSD::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  const auto words = PxFTPListWords::Words(item.Data());
  if (words.size() < 4) return false;
  std::string name = words[0];
  std::size_t next = 1;
  if (words[1].size() <= 3) {
    name += "." + words[1];
    next = 2;
  }
  item.SetFileName(name);
  const std::string& size = words[next++];
  item.SetSize(ExtractNumber(size, false));
  if (item.Size() == -1 && size != "<dir>") return false;
  if (size == "<dir>") {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetSizeAvail(false);
  }
  const std::string date = PxFTPListWords::WordAt(words, next++);
  if (!IsMMDDYY(date, "-")) return false;
  item.SetModifiedDate(DateMMDDYY(date));
  const std::string time = PxFTPListWords::WordAt(words, next);
  if (!EndsInAP(time)) return false;
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(time));
  return true;
}

}  // namespace Praxo
