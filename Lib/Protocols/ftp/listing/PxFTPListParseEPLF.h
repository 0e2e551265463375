// The Easily Parsed LIST Format: "+", comma-separated facts, a tab and the name.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxAEPLFFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  /// The "i" fact: the file's identity on the server.
  const std::string& UniqueID() const { return FUniqueID; }
  void SetUniqueID(std::string_view value) { FUniqueID = value; }
  /// The "up" fact: the octal Unix mode.
  const std::string& EPLFPermissions() const { return FEPLFPermissions; }
  void SetEPLFPermissions(std::string_view value) { FEPLFPermissions = value; }

 private:
  std::string FUniqueID;
  std::string FEPLFPermissions;
};

class TPxFTPLPEPLF : public TPxFTPListParser<TPxFTPListBase, TPxAEPLFFTPListItem, "EPLF"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
