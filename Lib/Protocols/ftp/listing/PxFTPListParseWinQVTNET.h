// Listings of WinQVT/NET: the 8.3 name in columns 1-12 ("/" for a directory), size, date in
// columns 36-45 and time in columns 47-51.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxWinQVNetFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxFTPLPWinQVNet
    : public TPxFTPListParser<TPxFTPListBase, TPxWinQVNetFTPListItem, "WinQVT/NET"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
