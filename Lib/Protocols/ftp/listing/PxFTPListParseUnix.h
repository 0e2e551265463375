// Listings in the style of 'ls -l', the most common, and their variant of Unitree hierarchical
// storage servers: with or without inode and block columns, with or without owner and group,
// names with blanks, device numbers, English, numeric, ISO, Japanese and Korean dates, total
// lines, ls error lines and the sub-directory banners of 'ls -lR'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxUnixFTPListItem : public TPxUnixBaseFTPListItem {
 public:
  using TPxUnixBaseFTPListItem::TPxUnixBaseFTPListItem;
  /// The block count of 'ls -s', 0 when absent.
  std::int32_t NumberBlocks() const { return FNumberBlocks; }
  void SetNumberBlocks(std::int32_t value) { FNumberBlocks = value; }
  /// The inode number of 'ls -i', 0 when absent.
  std::int32_t Inode() const { return FInode; }
  void SetInode(std::int32_t value) { FInode = value; }

 private:
  std::int32_t FNumberBlocks = 0;
  std::int32_t FInode = 0;
};

class TPxUnitreeFTPListItem : public TPxUnixFTPListItem {
 public:
  using TPxUnixFTPListItem::TPxUnixFTPListItem;
  /// The storage type reads "AR" (archived).
  bool Migrated() const { return FMigrated; }
  void SetMigrated(bool value) { FMigrated = value; }
  const std::string& FileFamily() const { return FFileFamily; }
  void SetFileFamily(std::string_view value) { FFileFamily = value; }

 private:
  bool FMigrated = false;
  std::string FFileFamily;
};

class TPxFTPLPUnix : public TPxFTPListParser<TPxFTPListBase, TPxUnixFTPListItem, "Unix"> {
 public:
  /// Decided by the first line that looks like an entry (total lines and banners skipped).
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  /// An item per entry line, following the banners of a recursive listing.
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;
  /// Whether the line looks like one 'ls -l' entry.
  virtual bool InternelChkUnix(std::string_view line) const;
  /// A Unitree entry (storage type in the fifth column) or banner.
  virtual bool IsUnitree(std::string_view line) const;
  /// "/...(...)." lines.
  virtual bool IsUnitreeBanner(std::string_view line) const;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPUnitree : public TPxFTPListParser<TPxFTPLPUnix, TPxUnitreeFTPListItem, "Unitree"> {};

}  // namespace Praxo
