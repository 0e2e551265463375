// Listings of NetWare FTP services: type letter, NetWare rights in brackets, owner, size, date
// (with a time or a year) and the name.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxNovellNetwareFTPListItem : public TPxNovellBaseFTPListItem {
 public:
  using TPxNovellBaseFTPListItem::TPxNovellBaseFTPListItem;
};

class TPxFTPLPNovellNetware
    : public TPxFTPListParser<TPxFTPListBase, TPxNovellNetwareFTPListItem, "Novell Netware"> {
 public:
  /// The first line after an optional total line has eight rights letters and is not of the
  /// Print Services shape.
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  /// A leading total line is passed over; every other line becomes an item.
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;

 protected:
  virtual bool IsEntryLine(std::string_view line) const;
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
