// Listings of NetWare Print Services for Unix in its DOS name space (NetWare rights, a 12-hour
// time) and its NFS name space (a Unix listing with a 12-hour time).
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxNovellPSU_DOSFTPListItem : public TPxNovellBaseFTPListItem {
 public:
  using TPxNovellBaseFTPListItem::TPxNovellBaseFTPListItem;
};

class TPxNovellPSU_NFSFTPListItem : public TPxUnixBaseFTPListItem {
 public:
  using TPxUnixBaseFTPListItem::TPxUnixBaseFTPListItem;
};

class TPxFTPLPNetwarePSUDos
    : public TPxFTPListParser<TPxFTPListBase, TPxNovellPSU_DOSFTPListItem,
                              "Novell Netware Print Services for Unix:  DOS Namespace"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPNetwarePSUNFS
    : public TPxFTPListParser<TPxFTPListBase, TPxNovellPSU_NFSFTPListItem,
                              "Novell Netware Print Services for Unix:  NFS Namespace"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
