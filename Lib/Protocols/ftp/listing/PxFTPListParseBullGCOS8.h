// Listings of Bull GCOS 8 in fixed columns: type and three permission triples, size in 15-25,
// date in 27-34, time in 36-43, owner in 46-59, name from 60.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxFTPLPGOS8ListItem : public TPxUnixPermFTPListItem {
 public:
  using TPxUnixPermFTPListItem::TPxUnixPermFTPListItem;
};

class TPxFTPLPGOS8 : public TPxFTPListParser<TPxFTPListBase, TPxFTPLPGOS8ListItem, "Bull GCOS8"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
