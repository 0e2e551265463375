// Listings of AS/400 (OS/400) objects: owner, size, date, time, object type and name.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxAS400FTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
};

class TPxFTPLPAS400 : public TPxFTPListParser<TPxFTPLineOwnedList, TPxAS400FTPListItem, "AS400"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  /// False for a line whose columns do not convert (the listing goes on with the next line).
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
