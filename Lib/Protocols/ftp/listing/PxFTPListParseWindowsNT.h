// Listings of the Windows NT FTP service in their DOS-like form: a date (month-day-year or
// year-month-day), a time (12-hour with AM/PM or 24-hour), "<DIR>" or a size, and the name;
// with the sub-directory banners of a recursive listing.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxWindowsNTFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxFTPLPWindowsNT
    : public TPxFTPListParser<TPxFTPListBase, TPxWindowsNTFTPListItem, "Windows NT"> {
 public:
  /// The last line of either date shape with a size or after a "<DIR>" decides; a line of the
  /// VM byte file system's shape refuses.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
