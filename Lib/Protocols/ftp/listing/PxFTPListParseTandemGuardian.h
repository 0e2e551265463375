// Listings of Tandem NonStop Guardian: File Code EOF Last Modification Owner RWEP.
#pragma once

#include <cstdint>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

// An entry's columns beyond the inherited ones. The listed owner is a pair split at its comma: the
// first part is kept here as the group, the second goes to the inherited owner name.
class TPxTandemGuardianFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  const std::string& GroupName() const { return FGroupName; }
  void SetGroupName(std::string_view value) { FGroupName = value; }
  std::uint32_t Code() const { return FCode; }
  void SetCode(std::uint32_t value) { FCode = value; }
  /// The security text without its quotes.
  const std::string& Permissions() const { return FPermissions; }
  void SetPermissions(std::string_view value) { FPermissions = value; }

 private:
  std::string FGroupName;
  // Stays 0 until set; the parser also stores 0 for a code that is unreadable or out of range.
  std::uint32_t FCode = 0;
  std::string FPermissions;
};

// The titles row is told from entries by IsHeader, so ParseLineImpl expects only entry lines and
// makes no check of its own.
class TPxFTPLPTandemGuardian
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxTandemGuardianFTPListItem,
                              "Tandem NonStop Guardian"> {
 public:
  bool IsHeader(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
