// Listings of IBM VM FTP servers: CMS minidisks (fixed columns, with or without the file mode
// column), the Byte File System (names in apostrophes) and the virtual reader (spool files).
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxVMCMSFTPListItem : public TPxRecFTPListItem {
 public:
  using TPxRecFTPListItem::TPxRecFTPListItem;
  const std::string& OwnerName() const { return FOwnerName; }
  void SetOwnerName(std::string_view value) { FOwnerName = value; }
  int NumberBlocks() const { return FNumberBlocks; }
  void SetNumberBlocks(int value) { FNumberBlocks = value; }

 private:
  std::string FOwnerName;
  int FNumberBlocks = 0;
};

class TPxVMBFSFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxVMVirtualReaderFTPListItem : public TPxFTPListItem {
 public:
  explicit TPxVMVirtualReaderFTPListItem(TCollection* collection = nullptr)
      : TPxFTPListItem(collection) {
    SetSizeAvail(false);
  }
  int NumberRecs() const { return FNumberRecs; }
  void SetNumberRecs(int value) { FNumberRecs = value; }

 private:
  int FNumberRecs = 0;
};

class TPxFTPLPVMCMS
    : public TPxFTPListParser<TPxFTPListBaseHeaderOpt, TPxVMCMSFTPListItem, "VM/CMS"> {
 public:
  bool IsHeader(std::string_view line) const override;
  /// The first line's record format and date columns, in either layout.
  bool CheckListingAlt(const TStrings& listing, std::string_view sysDescript,
                       bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPVMBFS : public TPxFTPListParser<TPxFTPListBase, TPxVMBFSFTPListItem, "VM/BFS"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLVirtualReader
    : public TPxFTPListParser<TPxFTPListBase, TPxVMVirtualReaderFTPListItem, "VM Virtual Reader"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
