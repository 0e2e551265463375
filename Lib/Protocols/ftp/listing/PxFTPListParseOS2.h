// Listings of OS/2 FTP servers: size, attribute letters, "DIR", month-day-year date, time and
// the name.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxOS2FTPListItem : public TPxDOSBaseFTPListItem {
 public:
  using TPxDOSBaseFTPListItem::TPxDOSBaseFTPListItem;
};

class TPxFTPLPOS2 : public TPxFTPListParser<TPxFTPLPBaseDOS, TPxOS2FTPListItem, "OS/2"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
