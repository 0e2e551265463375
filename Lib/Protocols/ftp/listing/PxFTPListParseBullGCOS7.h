// Listings of Bull GCOS 7 in fixed columns: type, owner in 25-41, date in 42-53, name from 55.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxFTPLPGOS7
    : public TPxFTPListParser<TPxFTPLineOwnedList, TPxOwnerFTPListItem, "Bull GCOS7"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
