// Listings of NetManage Chameleon/Newt: name, "<DIR>" or size, month, day, year, time and DOS
// attribute letters, one word per column.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxChameleonNewtFTPListItem : public TPxDOSBaseFTPListItem {
 public:
  using TPxDOSBaseFTPListItem::TPxDOSBaseFTPListItem;
};

class TPxFTPLPChameleonNewt : public TPxFTPListParser<TPxFTPLPBaseDOS, TPxChameleonNewtFTPListItem,
                                                      "NetManage Chameleon/Newt"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
