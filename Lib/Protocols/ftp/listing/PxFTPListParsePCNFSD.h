// Listings of PC-NFSD: name, optional extension, size or "<dir>", date and a time ending in
// "a" or "p".
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxPCNFSDFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxFTPLPPCNFSD : public TPxFTPListParser<TPxFTPListBase, TPxPCNFSDFTPListItem, "PC-NFSD"> {
 public:
  /// True at the first line of the entry shape.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  static bool CheckLine(std::string_view line);

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
