/*
 * Reads VMS listings, in which one entry may spread over several lines. ParseListing drops headers
 * and totals, keeps the sub-directory of the latest inner header as a path, and passes each entry
 * to ParseLine once UnfoldLines has been given the listing to join the folded parts. ParseLineImpl
 * works from left to right: name and version first, then blocks, date, time, owner and rights as
 * words. Columns may be missing, so the place of the owner word is worked out on the way.
 */
#include "Protocols/ftp/listing/PxFTPListParseVMS.h"

#include <limits>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxStrings.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::WordAt;
using PxStrings::IsWhiteString;

namespace {

// The text between the first open and the following close character; empty when absent.
std::string_view Between(std::string_view text, char open, char close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  // Without the close character the result runs to the end of the text.
  const std::size_t end = text.find(close, start + 1);
  return text.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
}

constexpr std::int64_t VMSBlock = 512;

}  // namespace

bool TPxFTPLPVMS::IsContinuedLine(std::string_view line) {
  return !line.empty() && line[0] == ' ' && line.find(';') == std::string_view::npos;
}

bool TPxFTPLPVMS::IsVMSHeader(std::string_view line) {
  return line.ends_with("]") && line.find(":[") != std::string_view::npos;
}

bool TPxFTPLPVMS::IsVMSFooter(std::string_view line) {
  const std::string upper = PraxoUpperCase(line);
  if (!upper.starts_with("TOTAL OF ") && !upper.starts_with("GRAND TOTAL OF ")) return false;
  // 9 is the length of "TOTAL OF ", so the search starts behind it: in "Total of 3 files" it finds
  // " FILE" at 10.
  const std::size_t at = upper.find(" FILE", 9);
  return at != std::string::npos;
}

bool TPxFTPLPVMS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                               bool details) const {
  (void)sysDescript;
  (void)details;
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty()) continue;
    if (line.size() < 2) return false;
    if (IsVMSHeader(line)) return true;
    const std::string_view word = std::string_view(line).substr(0, line.find(' '));
    const std::size_t semi = word.find(';');
    // The first line that is not empty settles the matter: "README.TXT;3" passes because 3 is a
    // number.
    return semi != std::string_view::npos && IsNumeric(word.substr(semi + 1));
  }
  return false;
}

bool TPxFTPLPVMS::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  int first = 0;
  while (first < listing.Count() && IsWhiteString(listing[first])) ++first;
  std::string root;
  if (first < listing.Count() && IsVMSHeader(listing[first])) {
    const std::string& header = listing[first];
    // The closing bracket becomes a dot, so that headers of deeper directories begin with the
    // root. "DISK:[PUB]" gives "DISK:[PUB.", and a later "DISK:[PUB.SUB]" then leaves "SUB]",
    // which makes the path "[.SUB]".
    root = header.substr(0, header.find(']')) + ".";
    ++first;
  }
  int last = listing.Count() - 1;
  while (last >= first && (IsWhiteString(listing[last]) || IsVMSFooter(listing[last]))) --last;
  std::string path;
  for (int i = first; i <= last; ++i) {
    const std::string& line = listing[i];
    // The trailers of each directory of a recursive listing are no entries either.
    if (IsWhiteString(line) || IsVMSFooter(line)) continue;
    if (IsVMSHeader(line)) {
      path = "[." + (line.size() > root.size() ? line.substr(root.size()) : std::string());
      continue;
    }
    if (IsContinuedLine(line)) continue;
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(UnfoldLines(line, i, listing));
    if (!ParseLine(*item, path)) {
      // The failed item is taken out again, but the entries added before it stay in dir.
      dir.Delete(item->Index());
      return false;
    }
  }
  return true;
}

bool TPxFTPLPVMS::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  auto& item = static_cast<TPxVMSFTPListItem&>(anItem);
  const std::string data = ReplaceAll(item.Data(), "\t", " ");
  const std::size_t semi = data.find(';');
  std::string name = data.substr(0, semi);
  item.SetLocalFileName(PxSafeLocalName(PraxoLowerCase(name)));
  std::string_view rest =
      semi == std::string::npos ? std::string_view() : std::string_view(data).substr(semi + 1);
  const std::string version(rest.substr(0, rest.find(' ')));
  rest.remove_prefix(version.size());
  item.SetVersion(PraxoStrToInt(version, 0));
  name += ";" + version;
  // Tested with the version joined on, so that ".DIR;" matches the whole extension and not the
  // start of a longer one.
  if (name.find(".DIR;") == std::string::npos) {
    item.SetItemType(TPxDirItemType::ditFile);
    item.SetFileName(name);
  } else {
    item.SetItemType(TPxDirItemType::ditDirectory);
    std::string prefix;
    const std::size_t bracket = name.find(']');
    // A bracketed directory may hold dots of its own, so it is set aside before the name is cut at
    // its first dot: "[.SUB]DATA.DIR;1" gives "[.SUB]DATA".
    if (bracket != std::string::npos) {
      prefix = name.substr(0, bracket + 1);
      name.erase(0, bracket + 1);
    }
    item.SetFileName(prefix + name.substr(0, name.find('.')));
    item.SetLocalFileName(PxSafeLocalName(PraxoLowerCase(item.FileName())));
  }
  // The path goes on last, after the local name was taken, so local names stay without it.
  if (!path.empty()) item.SetFileName(std::string(path) + item.FileName());

  const auto words = PxFTPListWords::Words(rest);
  if (words.empty()) return true;
  std::size_t owner = 3;  // index of the owner word
  // Of a pair such as "12/15" the part before the slash counts: 12 blocks, or 12 * 512 = 6144
  // bytes.
  const std::string blocks = words[0].substr(0, words[0].find('/'));
  if (IsNumeric(blocks)) {
    // Block counts and their byte sizes are taken in 64 bits; a count beyond them is unread.
    const std::int64_t count = PraxoStrToInt64(blocks, -1);
    // The bound keeps the product with 512 from overflowing. The stored block count is capped at
    // 2147483647, while the size uses the full count.
    if (count >= 0 && count <= std::numeric_limits<std::int64_t>::max() / VMSBlock) {
      item.SetNumberBlocks(static_cast<std::int32_t>(
          std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max())));
      item.SetBlockSize(static_cast<std::int32_t>(VMSBlock));
      item.SetSize(count * VMSBlock);
    }
  } else if (words[0].starts_with("[")) {
    owner = 0;
  } else if (!IsNumeric(words[0][0])) {
    // Other text in place of the block count, such as an error message, leaves an entry with a
    // name but neither size nor date.
    item.SetSizeAvail(false);
    item.SetModifiedAvail(false);
    return true;
  }
  if (owner == 3) {
    if (words.size() > 1) {
      std::string date = words[1];
      // Each Fetch cuts its field off the date, so day, month and year must be taken in this
      // order. An unreadable day counts as 1, an unreadable year as 1989.
      const int day = PraxoStrToInt(Fetch(date, "-"), 1);
      const int month = PxGlobalProtocols::StrToMonth(Fetch(date, "-"));
      const int year = PraxoStrToInt(Fetch(date, " "), 1989);
      item.SetModifiedDate(EncodeDate(year, month, day));
    }
    if (words.size() > 2) {
      // A third word without a colon is not a time but already the owner, one place earlier than
      // usual.
      if (words[2].find(':') != std::string::npos)
        item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(words[2]));
      else
        owner = 2;
    }
  }
  if (owner < words.size()) {
    std::string id(Between(words[owner], '[', ']'));
    const std::size_t comma = id.find(',');
    item.SetGroupName(PraxoTrim(id.substr(0, comma)));
    if (comma != std::string::npos) item.SetOwnerName(PraxoTrim(id.substr(comma + 1)));
  }
  if (owner + 1 < words.size()) {
    std::string rights(Between(words[owner + 1], '(', ')'));
    // The display text is built first because the Fetch calls below use up the rights.
    // "(RWED,RWED,RE,)" gives RWED, RWED, RE and an empty world entry.
    item.SetPermissionDisplay("(" + rights + ")");
    item.SetVMSSystemPermissions(PraxoTrim(Fetch(rights, ",")));
    item.SetVMSOwnerPermissions(PraxoTrim(Fetch(rights, ",")));
    item.SetVMSGroupPermissions(PraxoTrim(Fetch(rights, ",")));
    item.SetVMSWorldPermissions(PraxoTrim(rights));
  }
  return true;
}

}  // namespace Praxo
