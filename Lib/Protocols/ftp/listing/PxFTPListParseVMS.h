// Listings of VMS DIRECTORY output: names with ";version", block counts, DD-MON-YYYY dates,
// [group,owner] identifiers and (system,owner,group,world) rights, framed by a device and
// directory header and "Total of ..." trailers, with folded entries and the directory headers
// of recursive listings.
#pragma once

#include <cstdint>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxVMSFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  const std::string& GroupName() const { return FGroupName; }
  void SetGroupName(std::string_view value) { FGroupName = value; }
  const std::string& VMSSystemPermissions() const { return FVMSSystemPermissions; }
  void SetVMSSystemPermissions(std::string_view value) { FVMSSystemPermissions = value; }
  const std::string& VMSOwnerPermissions() const { return FVMSOwnerPermissions; }
  void SetVMSOwnerPermissions(std::string_view value) { FVMSOwnerPermissions = value; }
  const std::string& VMSGroupPermissions() const { return FVMSGroupPermissions; }
  void SetVMSGroupPermissions(std::string_view value) { FVMSGroupPermissions = value; }
  const std::string& VMSWorldPermissions() const { return FVMSWorldPermissions; }
  void SetVMSWorldPermissions(std::string_view value) { FVMSWorldPermissions = value; }
  std::int32_t NumberBlocks() const { return FNumberBlocks; }
  void SetNumberBlocks(std::int32_t value) { FNumberBlocks = value; }
  /// 512 when a block count was read.
  std::int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(std::int32_t value) { FBlockSize = value; }
  std::int32_t Version() const { return FVersion; }
  void SetVersion(std::int32_t value) { FVersion = value; }

 private:
  std::string FGroupName;
  std::string FVMSSystemPermissions;
  std::string FVMSOwnerPermissions;
  std::string FVMSGroupPermissions;
  std::string FVMSWorldPermissions;
  std::int32_t FNumberBlocks = 0;
  std::int32_t FBlockSize = 0;
  std::int32_t FVersion = 0;
};

class TPxFTPLPVMS : public TPxFTPListParser<TPxFTPListBase, TPxVMSFTPListItem, "VMS"> {
 public:
  /// A device and directory header first, or a first word with a version after ";".
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;
  /// A line beginning with a blank and holding no ";": the rest of the entry before it.
  static bool IsContinuedLine(std::string_view line);
  /// "DEVICE:[DIRECTORY]".
  static bool IsVMSHeader(std::string_view line);
  /// "Total of ... file..." and "Grand total of ... file...".
  static bool IsVMSFooter(std::string_view line);

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
