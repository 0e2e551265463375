// Listings of PC/TCP's ftpsrv.exe: size or "<dir>", name, weekday, month, day, time and year
// in fixed columns.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxPCTCPFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxFTPLPPCTCPNet
    : public TPxFTPListParser<TPxFTPListBase, TPxPCTCPFTPListItem, "PC/TCP ftpsrv.exe"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
