// Listings of Unisys ClearPath: a "Report for:" header, entries of name, kind, size and
// creation date and time (long entries folded onto lines beginning with a blank), and a file
// count footer.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxUnisysClearPathFTPListItem : public TPxCreationDateFTPListItem {
 public:
  using TPxCreationDateFTPListItem::TPxCreationDateFTPListItem;
  const std::string& FileKind() const { return FFileKind; }
  void SetFileKind(std::string_view value) { FFileKind = value; }

 private:
  std::string FFileKind;
};

class TPxFTPLPUnisysClearPath
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxUnisysClearPathFTPListItem,
                              "Unisys Clearpath"> {
 public:
  bool IsHeader(std::string_view line) const override;
  /// "n Files m Octets".
  bool IsFooter(std::string_view line) const override;
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;
  static bool IsContinuedLine(std::string_view line);

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
