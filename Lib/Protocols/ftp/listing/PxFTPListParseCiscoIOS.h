// Cisco IOS answers LIST with names only; it is told by its SYST text.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxCiscoIOSFTPListItem : public TPxMinimalFTPListItem {
 public:
  using TPxMinimalFTPListItem::TPxMinimalFTPListItem;
};

class TPxFTPLPCiscoIOS
    : public TPxFTPListParser<TPxFTPLPNList, TPxCiscoIOSFTPListItem, "Cisco IOS"> {
 public:
  /// A system text beginning with "Cisco IOS " (any case).
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
};

}  // namespace Praxo
