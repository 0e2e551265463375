/*
 * Renders a collection of directory items as the text of FTP listings: Unix, Win32 or EPLF lines,
 * bare names, or lines of machine-readable facts. InternelOutputDir picks a layout from the
 * switches, files the items into a tree of folders, folders before files so that a file finds its
 * parent, sorts the tree and writes it, going down into subfolders with 'R'. The tree borrows its
 * data: entries point at the collection's items and view one shared path buffer, so neither may
 * move while a listing is made. MLISTOutputDir builds no tree and keeps the collection's order.
 */
#include "Protocols/filetransfer/PxFTPListOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"

namespace Praxo {

namespace {

using TItem = TPxFTPListOutputItem;

// Columns fills its cells downwards and Rows fills them across; Dirs names just the directories at
// the top, and Comma runs the names together and wraps them.
enum class TLayout { Long, OnePerLine, Columns, Dirs, Comma, Rows };

bool IsDelimiter(char c) {
  return c == '/' || c == '\\';
}

// Gives a view into the caller's text, so "/a/b" and "a/b" become the same path without a copy. A
// path of delimiters alone becomes empty.
std::string_view StripLeading(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size() && IsDelimiter(path[start])) ++start;
  return path.substr(start);
}

/// Where the last component of the path begins (after its last '/' or '\').
std::size_t NameStart(std::string_view path) {
  // The index returned is one past the delimiter: "a/b.txt" gives 2, "b.txt" gives 0, and "a/"
  // gives 2, which is the end, so its name is empty.
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsDelimiter(path[i - 1])) return i;
  return 0;
}

std::string_view NameView(std::string_view path) {
  return path.substr(NameStart(path));
}

/// The path without its last component and without leading delimiters ("" for a top-level name).
std::string_view ParentOf(std::string_view path) {
  const std::size_t start = NameStart(path);
  // Start - 1 drops the delimiter itself: for "/a/b" start is 3, the cut leaves "/a" and the
  // result is "a", the form in which folders keep their PathName.
  return start == 0 ? std::string_view() : StripLeading(path.substr(0, start - 1));
}

/// The extension the 'X' order compares: the name from its first '.' on.
std::string_view ExtensionOf(std::string_view name) {
  // The first dot counts, so "x.tar.gz" gives ".tar.gz" and ".profile" is all extension. A name
  // without a dot gives an empty extension.
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool IsNav(std::string_view name) {
  return name == "." || name == "..";
}

bool IsDir(const TItem& item) {
  // A link to a directory counts as a directory here, so it takes part in the folder pass and can
  // have a section of its own.
  return item.ItemType() == TPxDirItemType::ditDirectory ||
         item.ItemType() == TPxDirItemType::ditSymbolicLinkDir;
}

bool IsLink(const TItem& item) {
  return item.ItemType() == TPxDirItemType::ditSymbolicLink ||
         item.ItemType() == TPxDirItemType::ditSymbolicLinkDir;
}

int Sign(int value) {
  return value < 0 ? -1 : value > 0 ? 1 : 0;
}

void AppendRightAligned(std::string& out, std::string_view text, std::size_t width) {
  // Text wider than the column is appended whole: the rest of the line shifts right, but nothing
  // is lost.
  if (text.size() < width) out.append(width - text.size(), ' ');
  out.append(text);
}

void AppendLeftAligned(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

std::string RightAligned(const std::string& text, std::size_t width) {
  std::string out;
  AppendRightAligned(out, text, width);
  return out;
}

/// A decimal number right-aligned in width (wider numbers are not cut).
template <class T>
void AppendNumber(std::string& out, T value, std::size_t width) {
  // The longest 64-bit number takes 20 characters with its sign, so the conversion always fits and
  // its error code can be ignored.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  (void)ec;
  AppendRightAligned(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

/// A number with leading zeros to at least the given digits, as the date formats write them
/// (a negative value as 0).
void AppendZeroPadded(std::string& out, int value, std::size_t digits) {
  char text[16];
  // With two digits asked for, 7 becomes "07"; a longer number such as 2024 is written in full.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value < 0 ? 0 : value);
  (void)ec;
  const auto length = static_cast<std::size_t>(end - text);
  if (length < digits) out.append(digits - length, '0');
  out.append(text, length);
}

/// An entry of a folder: its path below the listed folder (without leading delimiters) and the
/// last component, found once for the sort.
struct TEntry {
  // Path and Name are views into the buffer InternelOutputDir fills, and Item stays owned by the
  // collection, so an entry is cheap to move while sorting.
  std::string_view Path;
  std::string_view Name;
  TItem* Item;
};

/// The paths of a folder's entries, compared exactly through an open-addressed hash of
/// positions in the entry list: one insertion costs no allocation of its own.
class TPathSet {
 public:
  /// False when the path is there already; else notes it as entries[index].
  bool Insert(const std::vector<TEntry>& entries, std::string_view path, std::size_t index) {
    // Here index is both the new entry's position and the count of entries already present, so the
    // caller must pass the list's size and append afterwards. Growing before the table is more
    // than half full guarantees an empty slot, without which the probe loop below could run
    // forever.
    if ((index + 1) * 2 > FSlots.size()) Grow(entries, index + 1);
    // The table size is a power of two, so the mask works as a modulo, here and in the wrap-around
    // step of the probe.
    std::size_t slot = std::hash<std::string_view>{}(path) & (FSlots.size() - 1);
    while (FSlots[slot] != Empty) {
      if (entries[FSlots[slot]].Path == path) return false;
      slot = (slot + 1) & (FSlots.size() - 1);
    }
    // A position is stored and not a pointer, so the slot stays right when the entry vector
    // reallocates.
    FSlots[slot] = index;
    return true;
  }

 private:
  static constexpr std::size_t Empty = static_cast<std::size_t>(-1);
  void Grow(const std::vector<TEntry>& entries, std::size_t count) {
    // Starts at 16 and doubles to at least four times the count. The ninth insertion is the first
    // to outgrow 16 slots: 9 * 4 = 36 leads to 64, which then lasts for 32 entries.
    std::size_t size = 16;
    while (size < count * 4) size *= 2;
    FSlots.assign(size, Empty);
    // Places the count - 1 entries already in the list again; Insert adds the new one after this
    // returns. They are known to differ, so no paths are compared.
    for (std::size_t i = 0; i + 1 < count && i < entries.size(); ++i) {
      std::size_t slot = std::hash<std::string_view>{}(entries[i].Path) & (size - 1);
      while (FSlots[slot] != Empty) slot = (slot + 1) & (size - 1);
      FSlots[slot] = i;
    }
  }
  std::vector<std::size_t> FSlots;
};

/// One folder of the listing: its entries (names compared exactly) and the folders below it.
struct TDirEntry {
  TDirEntry(std::string_view pathName, TItem* item) : PathName(pathName), DirListItem(item) {}
  std::string PathName;
  // Null for the root, which stands for the listed folder itself; the header code recognises the
  // root by this.
  TItem* DirListItem;
  // Each subfolder also has an entry in its parent's FileList: that entry gives the line in the
  // parent's section, this node the section of its own.
  std::vector<std::unique_ptr<TDirEntry>> SubDirs;
  std::vector<TEntry> FileList;
  TPathSet Names;

  /// The child folder a path lies in (or below), if any.
  TDirEntry* ChildFor(std::string_view path) const {
    for (auto& child : SubDirs) {
      const std::string& folder = child->PathName;
      // The character after the folder's name must be a delimiter, so "abc/x" is not taken to lie
      // in "ab". The folder's own path does not match either, because the path must be longer.
      if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
          IsDelimiter(path[folder.size()]))
        return child.get();
    }
    return nullptr;
  }
  bool Adopt(std::string_view path, TItem* item) {
    // The set is asked first, with the size before the append, as TPathSet requires. For a path
    // named twice the first item stays and the later one is dropped.
    if (!Names.Insert(FileList, path, FileList.size())) return false;
    FileList.push_back({path, NameView(path), item});
    return true;
  }
  /// The folder of this tree that holds the path's entry (nullptr: none, it is not listed).
  TDirEntry* HolderOf(std::string_view path) {
    const std::string_view parent = ParentOf(path);
    // Goes down one folder at a time until the parent matches: for "a/b/c.txt" the parent is
    // "a/b", so the walk visits "", "a" and "a/b". If "a" was never added, the walk ends at
    // nullptr after the root.
    TDirEntry* node = this;
    while (node != nullptr && parent != node->PathName) node = node->ChildFor(path);
    return node;
  }
  bool AddFileName(std::string_view path, TItem* item) {
    TDirEntry* node = HolderOf(path);
    // A duplicate is dropped silently and still returns true: the result tells that a holder
    // exists, not that an entry was added.
    if (node != nullptr) node->Adopt(path, item);
    return node != nullptr;
  }
  bool AddSubDir(std::string_view path, TItem* item) {
    // The parent must be in the tree already, so a folder has to come before its subfolders in the
    // collection; one that comes earlier finds no holder and is left out.
    TDirEntry* node = HolderOf(path);
    // A folder named twice is listed once, with one section.
    if (node != nullptr && node->Adopt(path, item))
      node->SubDirs.push_back(std::make_unique<TDirEntry>(path, item));
    return node != nullptr;
  }
};

/// The comparisons of the listing's orders (greater than 0: the first sorts after the second).
int NameOrder(std::string_view x, std::string_view y) {
  // A leading dot puts a name in a group of its own, and the characters decide only between two
  // names of the same group. "." and ".." have a fixed order between them.
  const bool xDot = !x.empty() && x[0] == '.', yDot = !y.empty() && y[0] == '.';
  if (xDot && yDot) {
    if (x == "." && y == "..") return 1;
    if (x == ".." && y == ".") return -1;
    if (x == y && (x == "." || x == "..")) return 0;
  }
  if (yDot && !xDot) return -1;
  if (xDot && !yDot) return 1;
  return -Sign(x.compare(y));
}

struct TOrders {
  // Set for the Unix format, where the size order must rank a directory by the size its line will
  // show.
  bool Unix;
  static int Name(const TEntry& a, const TEntry& b) { return NameOrder(a.Name, b.Name); }
  static int Extension(const TEntry& a, const TEntry& b) {
    // Equal extensions fall back to the name, which also orders the files that have none.
    const int c = -Sign(ExtensionOf(a.Name).compare(ExtensionOf(b.Name)));
    return c != 0 ? c : Name(a, b);
  }
  static int Time(const TEntry& a, const TEntry& b) {
    if (a.Item->ModifiedDate() < b.Item->ModifiedDate()) return -1;
    if (a.Item->ModifiedDate() > b.Item->ModifiedDate()) return 1;
    return Name(a, b);
  }
  int Size(const TEntry& a, const TEntry& b) const {
    auto size = [this](const TItem& item) {
      // UnixItem stores 512 in a directory only when it writes the line, after the sort, so the
      // same value has to be assumed here.
      return Unix && item.ItemType() == TPxDirItemType::ditDirectory ? 512 : item.Size();
    };
    const std::int64_t x = size(*a.Item), y = size(*b.Item);
    if (x < y) return -1;
    if (x > y) return 1;
    return Name(a, b);
  }
  static int NodePath(const TDirEntry& a, const TDirEntry& b) {
    return -Sign(a.PathName.compare(b.PathName));
  }
  static int NodeTime(const TDirEntry& a, const TDirEntry& b) {
    // A node without an item counts as time 0; folders with equal times are ordered by path.
    const TDateTime x = a.DirListItem ? a.DirListItem->ModifiedDate() : 0;
    const TDateTime y = b.DirListItem ? b.DirListItem->ModifiedDate() : 0;
    if (x > y) return -1;
    if (x < y) return 1;
    return NodePath(a, b);
  }
};

/// Sorts every folder's entries and subfolders, stably: the order a bubble sort that exchanges
/// neighbours while the left one compares greater gives.
template <class FileOrder, class NodeOrder>
void SortTree(TDirEntry& node, const FileOrder& files, const NodeOrder& nodes) {
  // Entries that compare as 0 keep the collection's order, because the sort is stable and "less"
  // is strictly below 0. A comparison that never returned 0 for equal entries would break the
  // strict ordering the sort relies on.
  std::stable_sort(node.FileList.begin(), node.FileList.end(),
                   [&](const TEntry& a, const TEntry& b) { return files(a, b) < 0; });
  std::stable_sort(node.SubDirs.begin(), node.SubDirs.end(),
                   [&](const std::unique_ptr<TDirEntry>& a, const std::unique_ptr<TDirEntry>& b) {
                     return nodes(*a, *b) < 0;
                   });
  // Sorting moves the owning pointers and not the nodes, so the recursion reaches every subfolder
  // in its new place.
  for (auto& child : node.SubDirs) SortTree(*child, files, nodes);
}

}  // namespace

// ---- line forms -------------------------------------------------------------------------------

TDateTime TPxFTPListOutput::GetLocalModTime(const TPxFTPListOutputItem& item) const {
  // The GMT time wins when it is set; 0 means not set, and then the local time is used as it is.
  return item.ModifiedDateGMT() != 0 ? UTCToLocal(item.ModifiedDateGMT()) : item.ModifiedDate();
}

std::string TPxFTPListOutput::UnixBlocksOutput(const TPxFTPListOutputItem& item) const {
  return HasSwitch('s') ? PraxoFormat("%4d ", {item.NumberBlocks}) : std::string();
}

std::string TPxFTPListOutput::UnixINodeOutput(const TPxFTPListOutputItem& item) const {
  if (!HasSwitch('i')) return {};
  // Keeps at most the first ten digits of the absolute value, so the column is always 11
  // characters with its blank: 12345 becomes five blanks, the number and one blank.
  const std::string number =
      std::to_string(std::llabs(static_cast<long long>(item.Inode))).substr(0, 10);
  return RightAligned(number, 10) + " ";
}

std::string TPxFTPListOutput::UnixGetOutputOwner(const TPxFTPListOutputItem& item) {
  return item.OwnerName.empty() ? std::string("root") : item.OwnerName;
}

std::string TPxFTPListOutput::UnixGetOutputGroup(const TPxFTPListOutputItem& item) {
  // Falls back to the owner's name and through it to "root", so the group column is never blank.
  return item.GroupName.empty() ? UnixGetOutputOwner(item) : item.GroupName;
}

// A stored value wins. Without one, the three defaults together give a link rwxrwxr-x and any
// other item rw-rw-r--.
std::string TPxFTPListOutput::UnixGetOutputOwnerPerms(const TPxFTPListOutputItem& item) {
  if (!item.UnixOwnerPermissions.empty()) return item.UnixOwnerPermissions;
  return IsLink(item) ? "rwx" : "rw-";
}

std::string TPxFTPListOutput::UnixGetOutputGroupPerms(const TPxFTPListOutputItem& item) {
  if (!item.UnixGroupPermissions.empty()) return item.UnixGroupPermissions;
  return IsLink(item) ? "rwx" : "rw-";
}

std::string TPxFTPListOutput::UnixGetOutputOtherPerms(const TPxFTPListOutputItem& item) {
  if (!item.UnixOtherPermissions.empty()) return item.UnixOtherPermissions;
  return IsLink(item) ? "r-x" : "r--";
}

std::string TPxFTPListOutput::UnixItem(TPxFTPListOutputItem& item) const {
  // Written into one string: a listing writes this line for every entry.
  std::string line;
  const std::string& name = item.FileName();
  line.reserve(96 + name.size() + item.LinkedItemName.size());
  if (HasSwitch('i')) {
    line += UnixINodeOutput(item);
  }
  if (HasSwitch('s')) {
    line += UnixBlocksOutput(item);
  }
  if (item.ItemType() == TPxDirItemType::ditDirectory) {
    // Changes the item itself, so anything that reads its size after this line was written gets
    // 512 too.
    item.SetSize(512);
    line += 'd';
  } else if (item.ItemType() == TPxDirItemType::ditSymbolicLink) {
    line += 'l';
  } else {
    line += '-';
  }
  const std::string owner = UnixGetOutputOwnerPerms(item), group = UnixGetOutputGroupPerms(item),
                    other = UnixGetOutputOtherPerms(item);
  // Each part is padded to three characters, so a short permission string does not move the
  // columns after it.
  AppendRightAligned(line, owner, 3);
  AppendRightAligned(line, group, 3);
  AppendRightAligned(line, other, 3);
  line += ' ';
  // A link count of 0 means that none was given and is shown as 1.
  AppendNumber(line, item.LinkCount == 0 ? 1 : item.LinkCount, 3);
  line += ' ';
  if (!HasSwitch('g')) {
    // 'g' leaves out the owner and 'o' the group. The fallbacks are those of UnixGetOutputOwner
    // and UnixGetOutputGroup, repeated on views to save a string for each line.
    AppendLeftAligned(line, item.OwnerName.empty() ? std::string_view("root") : item.OwnerName,
                      8);
    line += ' ';
  }
  if (!HasSwitch('o')) {
    AppendLeftAligned(line,
                      !item.GroupName.empty()   ? std::string_view(item.GroupName)
                      : item.OwnerName.empty() ? std::string_view("root")
                                               : std::string_view(item.OwnerName),
                      8);
    line += ' ';
  }
  AppendNumber(line, item.Size(), 8);
  const TDateTime when = GetLocalModTime(item);
  int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(when, year, month, day, hour, minute, second, msec);
  line += ' ';
  // The table is indexed by the month number itself, without subtracting one.
  line += PxGlobalProtocols::monthnames[static_cast<std::size_t>(month)];
  line += ' ';
  AppendZeroPadded(line, day, 2);
  if (HasSwitch('T')) {
    line += ' ';
    AppendZeroPadded(line, hour, 2);
    line += ':';
    AppendZeroPadded(line, minute, 2);
    line += ':';
    AppendZeroPadded(line, second, 2);
    line += ' ';
    AppendZeroPadded(line, year, 4);
  } else if (PxFTPCommon::IsIn6MonthWindow(when)) {
    line += ' ';
    AppendZeroPadded(line, hour, 2);
    line += ':';
    AppendZeroPadded(line, minute, 2);
  } else {
    // Two blanks and a four-digit year take six characters, as does " 10:30" in the branch above,
    // so the names stay aligned between recent and old entries.
    line += "  ";
    AppendZeroPadded(line, year, 4);
  }
  const bool quote = HasSwitch('Q');
  auto appendQuoted = [&line, quote](std::string_view text) {
    if (quote) line += '"';
    line += text;
    if (quote) line += '"';
  };
  line += ' ';
  // The item's name may carry a path; the line shows its last component. With 'Q' the name and the
  // link target are quoted separately.
  appendQuoted(NameView(name));
  if (IsLink(item)) {
    line += " -> ";
    appendQuoted(item.LinkedItemName);
  }
  // Comes after the link target, so a link to a directory has its slash at the end of the whole
  // "name -> target" text.
  if ((HasSwitch('F') || HasSwitch('p')) && IsDir(item)) line += '/';
  if (HasSwitch('F') && item.ItemType() == TPxDirItemType::ditFile &&
      PxFTPCommon::IsUnixExec(owner, group, other))
    line += '*';
  return line;
}

std::string TPxFTPListOutput::NListItem(const TPxFTPListOutputItem& item) const {
  const std::string_view name = NameView(item.FileName());
  // Outside the Unix format the switches have no effect here and the bare name is the result. The
  // column and comma layouts build their cells from this text, so the marks added below count
  // towards the width.
  if (FDirFormat != TPxDirOutputFormat::doUnix) return std::string(name);
  std::string line;
  if (HasSwitch('i')) line += UnixINodeOutput(item);
  if (HasSwitch('s')) line += UnixBlocksOutput(item);
  const bool quote = HasSwitch('Q');
  if (quote) line += '"';
  line += name;
  if (quote) line += '"';
  // A directory is tested first, then a link, so at most one mark is added. The permissions are
  // passed as stored, without the defaults UnixItem fills in.
  if (HasSwitch('F') || HasSwitch('p')) {
    if (item.ItemType() == TPxDirItemType::ditDirectory)
      line += '/';
    else if (IsLink(item))
      line += '@';
    else if (PxFTPCommon::IsUnixExec(item.UnixOwnerPermissions, item.UnixGroupPermissions,
                                     item.UnixOtherPermissions))
      line += '*';
  }
  return line;
}

std::string TPxFTPListOutput::Win32Item(const TPxFTPListOutputItem& item) const {
  const TDateTime when = GetLocalModTime(item);
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(when, hour, minute, second, msec);
  // Midnight and noon both have remainder 0 and must read 12: 00:05 becomes "12:05AM", 12:00
  // "12:00PM" and 15:30 "03:30PM".
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string line = FormatDateTime("mm-dd-yy", when) +
                     PraxoFormat("  %.2d:%.2d", {hour12, minute}) + (hour < 12 ? "AM" : "PM") + " ";
  // The directory mark is 11 characters plus 9 blanks, which equals the 20 of the size column, so
  // the names line up.
  line += item.ItemType() == TPxDirItemType::ditDirectory
              ? std::string("      <DIR>") + std::string(9, ' ')
              : RightAligned(std::to_string(item.Size()), 20);
  line += ' ';
  line += NameView(item.FileName());
  return line;
}

std::string TPxFTPListOutput::EPLFItem(const TPxFTPListOutputItem& item) const {
  std::string line = "+";
  // The time fact counts seconds from the start of 1970, so a time at or before that start is left
  // out. The GMT time is tried first, then the local one.
  if (item.ModifiedDateGMT() > PxGlobalProtocols::UNIXSTARTDATE)
    line += "m" + PxFTPCommon::GMTDateTimeToEPLFDate(item.ModifiedDateGMT()) + ",";
  else if (item.ModifiedDate() > PxGlobalProtocols::UNIXSTARTDATE)
    line += "m" + PxFTPCommon::LocalDateTimeToEPLFDate(item.ModifiedDate()) + ",";
  line += item.ItemType() == TPxDirItemType::ditFile ? "r," : "/,";
  line += "s" + std::to_string(item.Size());
  // The tab ends the facts; what follows it is the name, which may therefore contain commas and
  // blanks.
  line += '\t';
  line += NameView(item.FileName());
  return line;
}

std::string TPxFTPListOutput::MListItem(const TPxFTPListOutputItem& item,
                                        TPxFTPFactOutputs aMLstOpts) const {
  // RFC 3659: the facts, then one blank, then the name (also when there are no facts).
  std::string facts;
  auto has = [&aMLstOpts](TPxFTPFactOutput fact) { return aMLstOpts.Contains(fact); };
  // Prefers the GMT time and converts the local one otherwise. With neither set the text is empty,
  // and the callers then leave the whole fact out.
  auto stamp = [](TDateTime gmt, TDateTime local) -> std::string {
    if (gmt != 0) return PxGlobalProtocols::FTPGMTDateTimeToMLS(gmt, true);
    if (local != 0) return PxGlobalProtocols::FTPLocalDateTimeToMLS(local, true);
    return {};
  };
  if (has(TPxFTPFactOutput::ItemType)) {
    std::string type;
    switch (item.ItemType()) {
      case TPxDirItemType::ditDirectory:
        // Compares the whole file name, so "." and ".." are recognised only when the item carries
        // no path in front of them.
        type = item.FileName() == ".." ? "pdir" : item.FileName() == "." ? "cdir" : "dir";
        break;
      case TPxDirItemType::ditFile:
        type = "file";
        break;
      case TPxDirItemType::ditSymbolicLink:
      case TPxDirItemType::ditSymbolicLinkDir:
        type = "OS.unix=slink:" + item.LinkedItemName;
        break;
      case TPxDirItemType::ditBlockDev:
        type = "OS.unix=blk";
        break;
      case TPxDirItemType::ditCharDev:
        type = "OS.unix=chr";
        break;
      case TPxDirItemType::ditFIFO:
        type = "OS.unix=fifo";
        break;
      case TPxDirItemType::ditSocket:
        type = "OS.unix=socket";
        break;
    }
    facts += "type=" + type + ";";
  }
  // The size after the type: a reader as common as lftp skips a line whose facts begin with it.
  if (has(TPxFTPFactOutput::Size) && item.SizeAvail())
    facts += "size=" + std::to_string(item.Size()) + ";";
  // Written even when the permissions are empty, giving "perm=;", whereas facts such as size and
  // unique are left out when they have no value.
  if (has(TPxFTPFactOutput::Perm)) facts += "perm=" + item.MLISTPermissions + ";";
  if (has(TPxFTPFactOutput::WinDriveType) && item.WinDriveType != -1)
    facts += "win32.dt=" + std::to_string(item.WinDriveType) + ";";
  if (has(TPxFTPFactOutput::CreateTime)) {
    const std::string text = stamp(item.CreationDateGMT, item.CreationDate);
    if (!text.empty()) facts += "create=" + text + ";";
  }
  if (has(TPxFTPFactOutput::Modify) && item.ModifiedAvail()) {
    const std::string text = stamp(item.ModifiedDateGMT(), item.ModifiedDate());
    if (!text.empty()) facts += "modify=" + text + ";";
  }
  if (has(TPxFTPFactOutput::UnixMODE))
    facts += PraxoFormat(
        "UNIX.mode=%.4d;",
        {PxFTPCommon::PermsToChmodNo(UnixGetOutputOwnerPerms(item), UnixGetOutputGroupPerms(item),
                                     UnixGetOutputOtherPerms(item))});
  if (has(TPxFTPFactOutput::UnixOwner)) facts += "UNIX.owner=" + UnixGetOutputOwner(item) + ";";
  if (has(TPxFTPFactOutput::UnixGroup)) facts += "UNIX.group=" + UnixGetOutputGroup(item) + ";";
  if (has(TPxFTPFactOutput::Unique) && !item.UniqueID.empty())
    facts += "unique=" + item.UniqueID + ";";
  if (has(TPxFTPFactOutput::LastAccessTime)) {
    const std::string text = stamp(item.LastAccessDateGMT, item.LastAccessDate);
    if (!text.empty()) facts += "windows.lastaccesstime=" + text + ";";
  }
  if (has(TPxFTPFactOutput::WinAttribs))
    facts += PraxoFormat("win32.ea=0x%.8X;", {item.WinAttribs});
  if (has(TPxFTPFactOutput::WinDriveType) && item.WinDriveType >= 0)
    facts += "Win32.dt=" + std::to_string(item.WinDriveType) + ";";
  if (has(TPxFTPFactOutput::WinDriveLabel) && !item.WinDriveLabel.empty())
    facts += "Win32.dl=" + item.WinDriveLabel + ";";
  // The name goes out as the item holds it, with any path in it, unlike the other line forms,
  // which cut it to the last component.
  return facts + " " + item.FileName();
}

void TPxFTPListOutput::MLISTOutputDir(TStrings& aOutput, TPxFTPFactOutputs aMLstOpts) {
  aOutput.BeginUpdate();
  // Replaces what the list held, while InternelOutputDir appends to it.
  aOutput.Clear();
  for (int i = 0; i < Count(); ++i) aOutput.Add(MListItem(*Items(i), aMLstOpts));
  aOutput.EndUpdate();
}

// ---- LIST and NLST ----------------------------------------------------------------------------

void TPxFTPListOutput::InternelOutputDir(TStrings& aOutput, bool aDetails) {
  const bool unix = FDirFormat == TPxDirOutputFormat::doUnix;
  TLayout layout = aDetails ? TLayout::Long : TLayout::OnePerLine;
  if (unix) {
    // Read from the end, so the last layout switch wins: "lC" gives columns and "Cl" the long
    // form. Other letters are passed over by the continue, and the break after the chain stops at
    // the first match.
    for (auto it = FSwitches.rbegin(); it != FSwitches.rend(); ++it) {
      const char c = *it;
      if (c == '1')
        layout = TLayout::OnePerLine;
      else if (c == 'C')
        layout = TLayout::Columns;
      else if (c == 'f')
        layout = TLayout::Dirs;
      else if (c == 'l')
        layout = TLayout::Long;
      else if (c == 'm')
        layout = TLayout::Comma;
      else if (c == 'x')
        layout = TLayout::Rows;
      else
        continue;
      break;
    }
  }
  // 'A' overrides 'a' whatever their order. Without dots, the "." and ".." entries are dropped in
  // both passes below.
  const bool dots = unix && HasSwitch('a') && !HasSwitch('A');
  const bool recursive = HasSwitch('R');
  // Every line of the listing is dated against the same "today".
  PxFTPCommon::TPxFTPNowScope now;
  // The paths side by side in one buffer, which the duplicate check and the sort read many
  // times: each item keeps its own name elsewhere on the heap.
  std::string paths;
  // The buffer must never grow once views into it exist, or they would all dangle. The sum of the
  // name lengths is enough: stripping only shortens a path, and the two passes take different item
  // types, so no item is copied twice.
  std::size_t total = 0;
  for (int i = 0; i < Count(); ++i) total += Items(i)->FileName().size();
  paths.reserve(total);
  auto pathOf = [&paths](const TItem& item) {
    const std::string_view path = StripLeading(item.FileName());
    const std::size_t at = paths.size();
    paths.append(path);
    return std::string_view(paths.data() + at, path.size());
  };
  // The empty path equals what ParentOf gives for a top-level name, so such entries land here.
  TDirEntry root("", nullptr);
  root.FileList.reserve(static_cast<std::size_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    TItem* item = Items(i);
    if (!IsDir(*item)) continue;
    const std::string_view path = pathOf(*item);
    // "." and ".." become plain entries and never folders, so a recursive listing does not write a
    // section for them.
    if (!IsNav(NameView(path)))
      root.AddSubDir(path, item);
    else if (dots)
      root.AddFileName(path, item);
  }
  for (int i = 0; i < Count(); ++i) {
    TItem* item = Items(i);
    if (item->ItemType() != TPxDirItemType::ditFile &&
        item->ItemType() != TPxDirItemType::ditSymbolicLink)
      continue;
    const std::string_view path = pathOf(*item);
    // A file or link with such a name follows the same rule as the directories above.
    if (IsNav(NameView(path)) && !dots) continue;
    root.AddFileName(path, item);
  }

  // Sorting, by the switches.
  const TOrders orders{unix};
  // Reversing negates the comparison instead of turning the finished list round, so entries that
  // compare equal keep the collection's order either way.
  const int sign = HasSwitch('r') ? -1 : 1;
  if (HasSwitch('t') || HasSwitch('u')) {
    SortTree(
        root, [sign](const TEntry& a, const TEntry& b) { return sign * TOrders::Time(a, b); },
        [sign](const TDirEntry& a, const TDirEntry& b) { return sign * TOrders::NodeTime(a, b); });
  } else if (HasSwitch('X')) {
    SortTree(
        root, [sign](const TEntry& a, const TEntry& b) { return sign * TOrders::Extension(a, b); },
        TOrders::NodePath);
  } else if (HasSwitch('S')) {
    const auto files = [sign, orders](const TEntry& a, const TEntry& b) {
      return sign * orders.Size(a, b);
    };
    if (sign < 0)
      SortTree(root, files,
               [](const TDirEntry& a, const TDirEntry& b) { return -TOrders::NodePath(a, b); });
    else
      SortTree(root, files, TOrders::NodeTime);
  } else {
    SortTree(
        root, [sign](const TEntry& a, const TEntry& b) { return sign * TOrders::Name(a, b); },
        [sign](const TDirEntry& a, const TDirEntry& b) { return sign * TOrders::NodePath(a, b); });
  }

  // Looks at the top folder alone and returns before any header or subfolder is written, so 'R'
  // adds nothing here. The names still come out sorted.
  if (layout == TLayout::Dirs) {
    for (const TEntry& entry : root.FileList)
      if (entry.Item->ItemType() == TPxDirItemType::ditDirectory)
        aOutput.Add(NameView(entry.Item->FileName()));
    return;
  }
  const bool fancyHeaders = HasSwitch('r') || HasSwitch('t');
  auto header = [&](const TDirEntry& node, TLayout used) {
    if (!recursive) return;
    const bool isRoot = node.DirListItem == nullptr;
    // In the plain long form the root has no header and a folder reads "a/b:"; with 'r', 't' or
    // another layout it reads "./a/b:". The Win32 format always writes ".\a\b:" for a folder below
    // the root.
    const bool full = fancyHeaders || used != TLayout::Long;
    if (isRoot && !full) return;
    if (!isRoot) aOutput.Add("");
    std::string path = node.PathName;
    if (FDirFormat == TPxDirOutputFormat::doWin32) {
      std::replace(path.begin(), path.end(), '/', '\\');
      aOutput.Add(".\\" + path + ":");
    } else {
      std::replace(path.begin(), path.end(), '\\', '/');
      if (full)
        aOutput.Add(isRoot ? std::string(".:") : "./" + path + ":");
      else
        aOutput.Add(path + ":");
    }
  };
  // A std::function, so that the lambda can call itself. With 'R' it measures the whole subtree,
  // which gives a folder at least the width its subfolders need.
  std::function<std::size_t(const TDirEntry&)> widest = [&](const TDirEntry& node) {
    std::size_t w = 0;
    for (const TEntry& entry : node.FileList) w = std::max(w, NListItem(*entry.Item).size());
    if (recursive)
      for (auto& child : node.SubDirs) w = std::max(w, widest(*child));
    return w;
  };
  std::function<void(TDirEntry&, TLayout)> write = [&](TDirEntry& node, TLayout used) {
    if ((used == TLayout::Rows || used == TLayout::Columns)) {
      // Leaving early loses no subfolder: AddSubDir records each one in FileList as well, so a
      // folder with an empty list has none below it.
      if (node.FileList.empty()) return;
      // Changes the layout for the subfolders too, because the recursion at the end passes used on
      // and not the layout first chosen.
      if (widest(node) >= 40) used = TLayout::OnePerLine;
    }
    header(node, used);
    switch (used) {
      case TLayout::Long: {
        // The sum covers the folder's own entries and not those of its subfolders, whose sections
        // have totals of their own.
        if (unix && FExportTotalLine) {
          long long total = 0;
          for (const TEntry& entry : node.FileList) total += entry.Item->NumberBlocks;
          aOutput.Add("total " + std::to_string(total));
        }
        for (const TEntry& entry : node.FileList) {
          TItem& item = *entry.Item;
          aOutput.Add(FDirFormat == TPxDirOutputFormat::doWin32  ? Win32Item(item)
                      : FDirFormat == TPxDirOutputFormat::doEPLF ? EPLFItem(item)
                                                                 : UnixItem(item));
        }
        break;
      }
      case TLayout::Rows:
      case TLayout::Columns: {
        const std::size_t w = widest(node);
        // Each cell is followed by two blanks: a width of 10 gives 79 / 12 = 6 cells a line.
        // Widths of 40 and more were turned away above, so at least one cell fits.
        const std::size_t n = std::max<std::size_t>(1, 79 / (w + 2));
        std::vector<std::string> cells;
        for (const TEntry& entry : node.FileList) {
          std::string cell;
          AppendLeftAligned(cell, NListItem(*entry.Item), w);
          cells.push_back(cell + "  ");
        }
        if (used == TLayout::Rows) {
          // Seven cells at three a line give 0 1 2, then 3 4 5, then 6. The padding of the last
          // cell is trimmed off.
          for (std::size_t i = 0; i < cells.size(); i += n) {
            std::string line;
            for (std::size_t j = i; j < std::min(cells.size(), i + n); ++j) line += cells[j];
            aOutput.Add(TrimRight(line));
          }
        } else {
          // Rounds up so that no cell is left over: seven cells in at most three columns need (7 +
          // 2) / 3 = 3 rows, read as 0 3 6, then 1 4, then 2 5.
          const std::size_t rows = (cells.size() + n - 1) / n;
          for (std::size_t i = 0; i < rows; ++i) {
            std::string line;
            for (std::size_t j = i; j < cells.size(); j += rows) line += cells[j];
            aOutput.Add(TrimRight(line));
          }
        }
        break;
      }
      case TLayout::Comma: {
        std::string text;
        for (std::size_t i = 0; i < node.FileList.size(); ++i)
          text += (i ? ", " : "") + NListItem(*node.FileList[i].Item);
        TStringList wrapped;
        // The wrapped text comes back as one string with line breaks in it; passing it through a
        // string list splits it, so each output entry is one line.
        wrapped.SetText(PxGlobalProtocols::PraxoWrapText(text, "\r\n ", "\t ,", 79));
        aOutput.AddStrings(wrapped);
        break;
      }
      // Takes OnePerLine, including the columns that were too wide; Dirs has returned long before.
      default:
        for (const TEntry& entry : node.FileList) aOutput.Add(NListItem(*entry.Item));
        break;
    }
    if (!recursive) return;
    for (std::size_t i = 0; i < node.SubDirs.size(); ++i) {
      TDirEntry& child = *node.SubDirs[i];
      // A folder that could not be read gets the error line, except in the long form outside Unix.
      // In the long form its section is still written after that; the other layouts skip it.
      if (child.DirListItem != nullptr && child.DirListItem->DirError()) {
        if (used != TLayout::Long || unix) {
          // The blank line sets the message off from the entries above when the failing folder is
          // the first one; later messages follow without a gap.
          if (i == 0) aOutput.Add("");
          aOutput.Add(
              PraxoFormat("/bin/ls: %s: Permission denied", {child.DirListItem->FileName()}));
        }
        if (used != TLayout::Long) continue;
      }
      write(child, used);
    }
  };
  write(root, layout);
}

}  // namespace Praxo
