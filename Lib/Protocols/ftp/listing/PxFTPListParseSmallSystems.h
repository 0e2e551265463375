// Listings of small and embedded systems: KA9Q and TSX+, which put several entries on a line,
// and VxWorks and Xecom Micro RTOS, with column titles and a totals footer.
#pragma once

#include <cstdint>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxKA9QFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxTSXPlusFTPListItem : public TPxMinimalFTPListItem {
 public:
  using TPxMinimalFTPListItem::TPxMinimalFTPListItem;
  std::int32_t NumberBlocks() const { return FNumberBlocks; }
  void SetNumberBlocks(std::int32_t value) { FNumberBlocks = value; }

 private:
  std::int32_t FNumberBlocks = 0;
};

class TPxVxWorksFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxXecomMicroRTOSTPListItem : public TPxFTPListItem {
 public:
  explicit TPxXecomMicroRTOSTPListItem(TCollection* collection = nullptr)
      : TPxFTPListItem(collection) {
    SetModifiedAvail(false);
  }
  std::uint32_t MemStart() const { return FMemStart; }
  void SetMemStart(std::uint32_t value) { FMemStart = value; }
  std::uint32_t MemEnd() const { return FMemEnd; }
  void SetMemEnd(std::uint32_t value) { FMemEnd = value; }

 private:
  std::uint32_t FMemStart = 0;
  std::uint32_t FMemEnd = 0;
};

/// Entries of name ("/" ending a directory), size, time and date, several on a line; each
/// becomes an item of its own.
class TPxFTPLPKA9Q : public TPxFTPListParser<TPxFTPListBaseHeader, TPxKA9QFTPListItem, "KA9Q"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  bool IsHeader(std::string_view line) const override;
  /// "#", or "n files. ..." and its like.
  bool IsFooter(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

/// Entries of NAME.EXT and a block count, several on a line; ".dsk" is a logical disk.
class TPxFTPLPTSXPlus
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxTSXPlusFTPListItem, "TSX+"> {
 public:
  /// A "Directory [ ... ] / n Files / m Blocks" line, the last lines first.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  bool IsHeader(std::string_view line) const override;
  bool IsFooter(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPVxWorks
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxVxWorksFTPListItem, "Wind River VxWorks"> {
 public:
  bool IsHeader(std::string_view line) const override;
  bool IsFooter(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPXecomMicroRTOS
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxXecomMicroRTOSTPListItem,
                              "Xercom Micro RTOS"> {
 public:
  bool IsHeader(std::string_view line) const override;
  bool IsFooter(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
