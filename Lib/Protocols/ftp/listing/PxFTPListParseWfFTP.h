// Listings of WfFTP: a volume and directory header, a column title, entries of name, size,
// date, weekday and time, and size totals at the end.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxWfFTPFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
};

class TPxFTPLPWfFTP : public TPxFTPListParser<TPxFTPListBaseHeader, TPxWfFTPFTPListItem, "WfFTP"> {
 public:
  bool IsHeader(std::string_view line) const override;
  /// The size totals and the column title.
  bool IsFooter(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
