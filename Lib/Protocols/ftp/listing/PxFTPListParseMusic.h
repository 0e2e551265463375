// Listings of MUSIC/SP: name, record format and length, size in kilobytes, dates, owner,
// attributes and record count under a title line.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxMusicFTPListItem : public TPxRecFTPListItem {
 public:
  using TPxRecFTPListItem::TPxRecFTPListItem;
  const std::string& OwnerName() const { return FOwnerName; }
  void SetOwnerName(std::string_view value) { FOwnerName = value; }

 private:
  std::string FOwnerName;
};

class TPxFTPLPMusic
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxMusicFTPListItem, "MUSIC/SP"> {
 public:
  bool IsHeader(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
