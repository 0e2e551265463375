// Listings of Stratus VOS: a "Files:" section of file lines, a "Dirs:" section of directory
// lines and a "Links:" section whose long targets are continued on lines beginning with "+".
#pragma once

#include <cstdint>

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxStratusVOSFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  const std::string& Access() const { return FAccess; }
  void SetAccess(std::string_view value) { FAccess = value; }
  std::int32_t NumberBlocks() const { return FNumberBlocks; }
  void SetNumberBlocks(std::int32_t value) { FNumberBlocks = value; }
  std::int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(std::int32_t value) { FBlockSize = value; }
  const std::string& FileFormat() const { return FFileFormat; }
  void SetFileFormat(std::string_view value) { FFileFormat = value; }
  const std::string& LinkedItemName() const { return FLinkedItemName; }
  void SetLinkedItemName(std::string_view value) { FLinkedItemName = value; }

 private:
  std::string FAccess;
  std::int32_t FNumberBlocks = 0;
  std::int32_t FBlockSize = 0;
  std::string FFileFormat;
  std::string FLinkedItemName;
};

class TPxFTPLPStratusVOS
    : public TPxFTPListParser<TPxFTPListBase, TPxStratusVOSFTPListItem, "Stratus VOS"> {
 public:
  /// Every line fits the shape of its section.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;

  static bool IsFilesHeader(std::string_view line);
  static bool IsDirsHeader(std::string_view line);
  static bool IsLinksHeader(std::string_view line);
  static bool IsValidFileEntry(std::string_view line);
  static bool IsValidDirEntry(std::string_view line);
  static bool ParseFileEntry(TPxStratusVOSFTPListItem& item);
  static bool ParseDirEntry(TPxStratusVOSFTPListItem& item);
  static bool ParseLinkEntry(TPxStratusVOSFTPListItem& item);

 protected:
  /// By the item's type, which the section set.
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
