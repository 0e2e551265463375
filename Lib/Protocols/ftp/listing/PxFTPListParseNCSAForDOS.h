// Listings of NCSA for MS-DOS (CU/TCP): name, "<DIR>" or size, date and time, ending with a
// "... Bytes Available" line.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxNCSAforDOSFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
};

class TPxFTPLPNCSAforDOS : public TPxFTPListParser<TPxFTPListBaseHeader, TPxNCSAforDOSFTPListItem,
                                                   "NCSA for MS-DOS (CU/TCP)"> {
 public:
  /// The last line is the free-space footer, and the lines before it that hold four words are
  /// entries up to the last of them (a footer alone is an empty directory).
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  bool IsHeader(std::string_view line) const override;
  /// The line's last two words (dashes read as blanks) are "Bytes Available".
  bool IsFooter(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
