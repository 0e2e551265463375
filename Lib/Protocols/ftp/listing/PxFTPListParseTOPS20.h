// Listings of TOPS-20: names with a generation number under a "PS:<DIRECTORY>" header, or the
// long form with its creation and modification dates.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxTOPS20FTPListItem : public TPxCreationDateFTPListItem {
 public:
  using TPxCreationDateFTPListItem::TPxCreationDateFTPListItem;
};

class TPxFTPLPTOPS20 : public TPxFTPListParser<TPxFTPListBase, TPxTOPS20FTPListItem, "TOPS20"> {
 public:
  /// A system text whose first word is "TOPS20", or a listing of either form.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
