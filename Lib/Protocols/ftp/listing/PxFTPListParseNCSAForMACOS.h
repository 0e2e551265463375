// The NCSA server for Mac OS and MAC-OS TCP/Connect answer LIST with names only, folders ending
// in '/' or '\'; they are told by their SYST text.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxNCSAforMACOSFTPListItem : public TPxMinimalFTPListItem {
 public:
  using TPxMinimalFTPListItem::TPxMinimalFTPListItem;
};

class TPxFTPLPNCSAforMACOS
    : public TPxFTPListParser<TPxFTPLPNList, TPxNCSAforMACOSFTPListItem, "NCSA for MACOS"> {
 public:
  /// The system text "MAC NCSA", or one beginning with " MAC-OS TCP/Connect" (any case).
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
