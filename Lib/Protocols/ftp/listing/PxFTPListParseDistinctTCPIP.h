// Listings of Distinct TCP/IP: attribute word, size, month, day (with an optional year), time
// (UTC) and the name.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxDistinctTCPIPFTPListItem : public TPxDOSBaseFTPListItem {
 public:
  using TPxDOSBaseFTPListItem::TPxDOSBaseFTPListItem;
  /// The attribute word as listed, such as "-wa--".
  const std::string& Dist32FileAttributes() const { return FDist32FileAttributes; }
  void SetDist32FileAttributes(std::string_view value) { FDist32FileAttributes = value; }

 private:
  std::string FDist32FileAttributes;
};

class TPxFTPLPDistinctTCPIP
    : public TPxFTPListParser<TPxFTPLPBaseDOS, TPxDistinctTCPIPFTPListItem, "Distinct TCP/IP"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
