// Listings of SuperTCP: the 8.3 short name, "<DIR>" or size, date, time and the long name.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxSuperTCPFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  /// The 8.3 name of the first column.
  const std::string& ShortFileName() const { return FShortFileName; }
  void SetShortFileName(std::string_view value) { FShortFileName = value; }

 private:
  std::string FShortFileName;
};

class TPxFTPLPSuperTCP
    : public TPxFTPListParser<TPxFTPListBase, TPxSuperTCPFTPListItem, "SuperTCP"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  /// "." and "..", or a base of 1 to 8 characters of the DOS name set with an optional extension.
  static bool IsValidMSDOSFileName(std::string_view name);
  /// Not empty, not ending in a blank or ".", and none of the characters Windows forbids.
  static bool IsValidWin32FileName(std::string_view name);

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
