// Listings of the Hellsoft FTP server for NetWare: the NetWare shape with seven rights letters.
#pragma once

#include "Protocols/ftp/listing/PxFTPListParseNovellNetware.h"

namespace Praxo {

class TPxHellSoftFTPListItem : public TPxNovellNetwareFTPListItem {
 public:
  using TPxNovellNetwareFTPListItem::TPxNovellNetwareFTPListItem;
};

class TPxFTPLPHellSoft
    : public TPxFTPListParser<TPxFTPLPNovellNetware, TPxHellSoftFTPListItem, "Hellsoft"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool IsEntryLine(std::string_view line) const override;
};

}  // namespace Praxo
