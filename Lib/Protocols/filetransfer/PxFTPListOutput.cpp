#include "Protocols/filetransfer/PxFTPListOutput.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"

namespace Praxo {

namespace {

using TItem = TPxFTPListOutputItem;

enum class TLayout { Long, OnePerLine, Columns, Dirs, Comma, Rows };

bool IsDelimiter(char c) {
  return c == '/' || c == '\\';
}

std::string StripLeading(const std::string& path) {
  std::size_t start = 0;
  while (start < path.size() && IsDelimiter(path[start])) ++start;
  return path.substr(start);
}

/// The path without its last component ("" for a top-level name).
std::string ParentOf(const std::string& path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : StripLeading(path.substr(0, at));
}

std::string NameOf(const std::string& path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

// The name within the path without a copy: the sort compares names many times.
std::string_view NameView(const std::string& path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string_view(path) : std::string_view(path).substr(at + 1);
}

bool IsNav(const std::string& name) {
  return name == "." || name == "..";
}

bool IsDir(const TItem& item) {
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

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string LeftAligned(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

/// One folder of the listing: its entries (names compared exactly, through a hash) and the
/// folders below it.
struct TDirEntry {
  TDirEntry(std::string pathName, TItem* item) : PathName(std::move(pathName)), DirListItem(item) {}
  std::string PathName;
  TItem* DirListItem;
  std::vector<std::unique_ptr<TDirEntry>> SubDirs;
  std::vector<std::pair<std::string, TItem*>> FileList;
  std::unordered_set<std::string> Names;

  bool AddFileName(const std::string& path, TItem* item) {
    if (ParentOf(path) == PathName) {
      if (Names.insert(path).second) FileList.emplace_back(path, item);
      return true;
    }
    for (auto& child : SubDirs)
      if (path.rfind(child->PathName + "/", 0) == 0 && child->AddFileName(path, item)) return true;
    return false;
  }
  bool AddSubDir(const std::string& path, TItem* item) {
    if (ParentOf(path) == PathName) {
      // A folder named twice is listed once, with one section.
      if (Names.insert(path).second) {
        FileList.emplace_back(path, item);
        SubDirs.push_back(std::make_unique<TDirEntry>(path, item));
      }
      return true;
    }
    for (auto& child : SubDirs)
      if (path.rfind(child->PathName + "/", 0) == 0 && child->AddSubDir(path, item)) return true;
    return false;
  }
};

/// The comparisons of the listing's orders (greater than 0: the first sorts after the second).
struct TOrders {
  bool Unix;
  static int Name(const TItem& a, const TItem& b) {
    const std::string_view x = NameView(a.FileName()), y = NameView(b.FileName());
    if (!x.empty() && !y.empty() && x[0] == '.' && y[0] == '.') {
      if (x == "." && y == "..") return 1;
      if (x == ".." && y == ".") return -1;
      if (x == y && (x == "." || x == "..")) return 0;
    }
    const bool xDot = !x.empty() && x[0] == '.', yDot = !y.empty() && y[0] == '.';
    if (yDot && !xDot) return -1;
    if (xDot && !yDot) return 1;
    return -Sign(x.compare(y));
  }
  static int Extension(const TItem& a, const TItem& b) {
    const int c = -Sign(PxFTPCommon::PraxoGetFileExt(a.FileName())
                            .compare(PxFTPCommon::PraxoGetFileExt(b.FileName())));
    return c != 0 ? c : Name(a, b);
  }
  static int Time(const TItem& a, const TItem& b) {
    if (a.ModifiedDate() < b.ModifiedDate()) return -1;
    if (a.ModifiedDate() > b.ModifiedDate()) return 1;
    return Name(a, b);
  }
  int Size(const TItem& a, const TItem& b) const {
    auto size = [this](const TItem& item) {
      return Unix && item.ItemType() == TPxDirItemType::ditDirectory ? 512 : item.Size();
    };
    if (size(a) < size(b)) return -1;
    if (size(a) > size(b)) return 1;
    return Name(a, b);
  }
  static int NodePath(const TDirEntry& a, const TDirEntry& b) {
    return -Sign(a.PathName.compare(b.PathName));
  }
  static int NodeTime(const TDirEntry& a, const TDirEntry& b) {
    const TDateTime x = a.DirListItem ? a.DirListItem->ModifiedDate() : 0;
    const TDateTime y = b.DirListItem ? b.DirListItem->ModifiedDate() : 0;
    if (x > y) return -1;
    if (x < y) return 1;
    return NodePath(a, b);
  }
};

/// A stable sort by a comparison: the order the neighbour-exchanging bubble sort gives.
template <class T, class Compare>
void SortBy(std::vector<T>& items, Compare compare) {
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return compare(a, b) < 0; });
}

}  // namespace

// ---- line forms -------------------------------------------------------------------------------

TDateTime TPxFTPListOutput::GetLocalModTime(const TPxFTPListOutputItem& item) const {
  return item.ModifiedDateGMT() != 0 ? UTCToLocal(item.ModifiedDateGMT()) : item.ModifiedDate();
}

std::string TPxFTPListOutput::UnixBlocksOutput(const TPxFTPListOutputItem& item) const {
  return HasSwitch('s') ? PraxoFormat("%4d ", {item.NumberBlocks}) : std::string();
}

std::string TPxFTPListOutput::UnixINodeOutput(const TPxFTPListOutputItem& item) const {
  if (!HasSwitch('i')) return {};
  const std::string number =
      std::to_string(std::llabs(static_cast<long long>(item.Inode))).substr(0, 10);
  return RightAligned(number, 10) + " ";
}

std::string TPxFTPListOutput::UnixGetOutputOwner(const TPxFTPListOutputItem& item) {
  return item.OwnerName.empty() ? std::string("root") : item.OwnerName;
}

std::string TPxFTPListOutput::UnixGetOutputGroup(const TPxFTPListOutputItem& item) {
  return item.GroupName.empty() ? UnixGetOutputOwner(item) : item.GroupName;
}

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
  std::string line = UnixINodeOutput(item) + UnixBlocksOutput(item);
  if (item.ItemType() == TPxDirItemType::ditDirectory) {
    item.SetSize(512);
    line += 'd';
  } else if (item.ItemType() == TPxDirItemType::ditSymbolicLink) {
    line += 'l';
  } else {
    line += '-';
  }
  const std::string owner = UnixGetOutputOwnerPerms(item), group = UnixGetOutputGroupPerms(item),
                    other = UnixGetOutputOtherPerms(item);
  line += RightAligned(owner, 3) + RightAligned(group, 3) + RightAligned(other, 3) + " ";
  line += RightAligned(std::to_string(item.LinkCount == 0 ? 1 : item.LinkCount), 3) + " ";
  if (!HasSwitch('g')) line += LeftAligned(UnixGetOutputOwner(item), 8) + " ";
  if (!HasSwitch('o')) line += LeftAligned(UnixGetOutputGroup(item), 8) + " ";
  line += RightAligned(std::to_string(item.Size()), 8);
  const TDateTime when = GetLocalModTime(item);
  int year = 0, month = 1, day = 1;
  DecodeDate(when, year, month, day);
  line += " " + std::string(PxGlobalProtocols::monthnames[static_cast<std::size_t>(month)]);
  line += FormatDateTime(" dd", when);
  if (HasSwitch('T'))
    line += FormatDateTime(" hh:nn:ss yyyy", when);
  else if (PxFTPCommon::IsIn6MonthWindow(when))
    line += FormatDateTime(" hh:nn", when);
  else
    line += FormatDateTime("  yyyy", when);
  const bool quote = HasSwitch('Q');
  auto quoted = [quote](const std::string& name) { return quote ? "\"" + name + "\"" : name; };
  line += " " + quoted(NameOf(item.FileName()));
  if (IsLink(item)) line += " -> " + quoted(item.LinkedItemName);
  if ((HasSwitch('F') || HasSwitch('p')) && IsDir(item)) line += "/";
  if (HasSwitch('F') && item.ItemType() == TPxDirItemType::ditFile &&
      PxFTPCommon::IsUnixExec(owner, group, other))
    line += "*";
  return line;
}

std::string TPxFTPListOutput::NListItem(const TPxFTPListOutputItem& item) const {
  std::string name = NameOf(item.FileName());
  if (FDirFormat != TPxDirOutputFormat::doUnix) return name;
  if (HasSwitch('Q')) name = "\"" + name + "\"";
  if (HasSwitch('F') || HasSwitch('p')) {
    if (item.ItemType() == TPxDirItemType::ditDirectory)
      name += "/";
    else if (IsLink(item))
      name += "@";
    else if (PxFTPCommon::IsUnixExec(item.UnixOwnerPermissions, item.UnixGroupPermissions,
                                     item.UnixOtherPermissions))
      name += "*";
  }
  return UnixINodeOutput(item) + UnixBlocksOutput(item) + name;
}

std::string TPxFTPListOutput::Win32Item(const TPxFTPListOutputItem& item) const {
  const TDateTime when = GetLocalModTime(item);
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(when, hour, minute, second, msec);
  const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  std::string line = FormatDateTime("mm-dd-yy", when) +
                     PraxoFormat("  %.2d:%.2d", {hour12, minute}) + (hour < 12 ? "AM" : "PM") + " ";
  line += item.ItemType() == TPxDirItemType::ditDirectory
              ? std::string("      <DIR>") + std::string(9, ' ')
              : RightAligned(std::to_string(item.Size()), 20);
  return line + " " + NameOf(item.FileName());
}

std::string TPxFTPListOutput::EPLFItem(const TPxFTPListOutputItem& item) const {
  std::string line = "+";
  if (item.ModifiedDateGMT() > PxGlobalProtocols::UNIXSTARTDATE)
    line += "m" + PxFTPCommon::GMTDateTimeToEPLFDate(item.ModifiedDateGMT()) + ",";
  else if (item.ModifiedDate() > PxGlobalProtocols::UNIXSTARTDATE)
    line += "m" + PxFTPCommon::LocalDateTimeToEPLFDate(item.ModifiedDate()) + ",";
  line += item.ItemType() == TPxDirItemType::ditFile ? "r," : "/,";
  line += "s" + std::to_string(item.Size());
  return line + "\t" + NameOf(item.FileName());
}

std::string TPxFTPListOutput::MListItem(const TPxFTPListOutputItem& item,
                                        TPxFTPFactOutputs aMLstOpts) const {
  // RFC 3659: the facts, then one blank, then the name (also when there are no facts).
  std::string facts;
  auto has = [&aMLstOpts](TPxFTPFactOutput fact) { return aMLstOpts.Contains(fact); };
  auto stamp = [](TDateTime gmt, TDateTime local) -> std::string {
    if (gmt != 0) return PxGlobalProtocols::FTPGMTDateTimeToMLS(gmt, true);
    if (local != 0) return PxGlobalProtocols::FTPLocalDateTimeToMLS(local, true);
    return {};
  };
  if (has(TPxFTPFactOutput::ItemType)) {
    std::string type;
    switch (item.ItemType()) {
      case TPxDirItemType::ditDirectory:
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
  return facts + " " + item.FileName();
}

void TPxFTPListOutput::MLISTOutputDir(TStrings& aOutput, TPxFTPFactOutputs aMLstOpts) {
  aOutput.BeginUpdate();
  aOutput.Clear();
  for (int i = 0; i < Count(); ++i) aOutput.Add(MListItem(*Items(i), aMLstOpts));
  aOutput.EndUpdate();
}

// ---- LIST and NLST ----------------------------------------------------------------------------

void TPxFTPListOutput::InternelOutputDir(TStrings& aOutput, bool aDetails) {
  const bool unix = FDirFormat == TPxDirOutputFormat::doUnix;
  TLayout layout = aDetails ? TLayout::Long : TLayout::OnePerLine;
  if (unix) {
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
  const bool dots = unix && HasSwitch('a') && !HasSwitch('A');
  const bool recursive = HasSwitch('R');
  TDirEntry root("", nullptr);
  for (int i = 0; i < Count(); ++i) {
    TItem* item = Items(i);
    if (item->ItemType() != TPxDirItemType::ditDirectory &&
        item->ItemType() != TPxDirItemType::ditSymbolicLinkDir)
      continue;
    const std::string path = StripLeading(item->FileName());
    if (!IsNav(NameOf(path)))
      root.AddSubDir(path, item);
    else if (dots)
      root.AddFileName(path, item);
  }
  for (int i = 0; i < Count(); ++i) {
    TItem* item = Items(i);
    if (item->ItemType() != TPxDirItemType::ditFile &&
        item->ItemType() != TPxDirItemType::ditSymbolicLink)
      continue;
    const std::string path = StripLeading(item->FileName());
    if (IsNav(NameOf(path)) && !dots) continue;
    root.AddFileName(path, item);
  }

  // Sorting, by the switches.
  TOrders orders{unix};
  const bool reverse = HasSwitch('r');
  std::function<int(const TItem&, const TItem&)> files;
  std::function<int(const TDirEntry&, const TDirEntry&)> nodes;
  if (HasSwitch('t') || HasSwitch('u')) {
    files = [reverse](const TItem& a, const TItem& b) {
      return (reverse ? -1 : 1) * TOrders::Time(a, b);
    };
    nodes = [reverse](const TDirEntry& a, const TDirEntry& b) {
      return (reverse ? -1 : 1) * TOrders::NodeTime(a, b);
    };
  } else if (HasSwitch('X')) {
    files = [reverse](const TItem& a, const TItem& b) {
      return (reverse ? -1 : 1) * TOrders::Extension(a, b);
    };
    nodes = TOrders::NodePath;
  } else if (HasSwitch('S')) {
    files = [reverse, orders](const TItem& a, const TItem& b) {
      return (reverse ? -1 : 1) * orders.Size(a, b);
    };
    if (reverse)
      nodes = [](const TDirEntry& a, const TDirEntry& b) { return -TOrders::NodePath(a, b); };
    else
      nodes = TOrders::NodeTime;
  } else {
    files = [reverse](const TItem& a, const TItem& b) {
      return (reverse ? -1 : 1) * TOrders::Name(a, b);
    };
    nodes = [reverse](const TDirEntry& a, const TDirEntry& b) {
      return (reverse ? -1 : 1) * TOrders::NodePath(a, b);
    };
  }
  std::function<void(TDirEntry&)> sortNode = [&](TDirEntry& node) {
    SortBy(node.FileList,
           [&](const std::pair<std::string, TItem*>& a, const std::pair<std::string, TItem*>& b) {
             return files(*a.second, *b.second);
           });
    SortBy(node.SubDirs, [&](const std::unique_ptr<TDirEntry>& a,
                             const std::unique_ptr<TDirEntry>& b) { return nodes(*a, *b); });
    for (auto& child : node.SubDirs) sortNode(*child);
  };
  sortNode(root);

  if (layout == TLayout::Dirs) {
    for (auto& entry : root.FileList)
      if (entry.second->ItemType() == TPxDirItemType::ditDirectory)
        aOutput.Add(NameOf(entry.second->FileName()));
    return;
  }
  const bool fancyHeaders = HasSwitch('r') || HasSwitch('t');
  auto header = [&](const TDirEntry& node, TLayout used) {
    if (!recursive) return;
    const bool isRoot = node.DirListItem == nullptr;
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
  std::function<std::size_t(const TDirEntry&)> widest = [&](const TDirEntry& node) {
    std::size_t w = 0;
    for (auto& entry : node.FileList) w = std::max(w, NListItem(*entry.second).size());
    if (recursive)
      for (auto& child : node.SubDirs) w = std::max(w, widest(*child));
    return w;
  };
  std::function<void(TDirEntry&, TLayout)> write = [&](TDirEntry& node, TLayout used) {
    if ((used == TLayout::Rows || used == TLayout::Columns)) {
      if (node.FileList.empty()) return;
      if (widest(node) >= 40) used = TLayout::OnePerLine;
    }
    header(node, used);
    switch (used) {
      case TLayout::Long: {
        if (unix && FExportTotalLine) {
          long long total = 0;
          for (auto& entry : node.FileList) total += entry.second->NumberBlocks;
          aOutput.Add("total " + std::to_string(total));
        }
        for (auto& entry : node.FileList) {
          TItem& item = *entry.second;
          aOutput.Add(FDirFormat == TPxDirOutputFormat::doWin32  ? Win32Item(item)
                      : FDirFormat == TPxDirOutputFormat::doEPLF ? EPLFItem(item)
                                                                 : UnixItem(item));
        }
        break;
      }
      case TLayout::Rows:
      case TLayout::Columns: {
        const std::size_t w = widest(node);
        const std::size_t n = std::max<std::size_t>(1, 79 / (w + 2));
        std::vector<std::string> cells;
        for (auto& entry : node.FileList)
          cells.push_back(LeftAligned(NListItem(*entry.second), w) + "  ");
        if (used == TLayout::Rows) {
          for (std::size_t i = 0; i < cells.size(); i += n) {
            std::string line;
            for (std::size_t j = i; j < std::min(cells.size(), i + n); ++j) line += cells[j];
            aOutput.Add(TrimRight(line));
          }
        } else {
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
          text += (i ? ", " : "") + NListItem(*node.FileList[i].second);
        TStringList wrapped;
        wrapped.SetText(PxGlobalProtocols::PraxoWrapText(text, "\r\n ", "\t ,", 79));
        aOutput.AddStrings(wrapped);
        break;
      }
      default:
        for (auto& entry : node.FileList) aOutput.Add(NListItem(*entry.second));
        break;
    }
    if (!recursive) return;
    for (std::size_t i = 0; i < node.SubDirs.size(); ++i) {
      TDirEntry& child = *node.SubDirs[i];
      if (child.DirListItem != nullptr && child.DirListItem->DirError()) {
        if (used != TLayout::Long || unix) {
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
