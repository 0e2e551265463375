// Listings of Microware OS-9: owner, date, time, attributes, sector, size and name under a
// "Directory of" banner and column titles.
#pragma once

#include <cstdint>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

// Keeps the three attribute groups as separate strings beside the sector number, so a caller can
// read one group without cutting up a combined text. The setters store what they are given with no
// check of letters or length.
class TPxMicrowareOS9FTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  // The getter returns a reference to the member, so a later SetOS9MiscPermissions changes what a
  // holder of that reference sees; copy the string to keep the old value.
  const std::string& OS9MiscPermissions() const { return FOS9MiscPermissions; }
  void SetOS9MiscPermissions(std::string_view value) { FOS9MiscPermissions = value; }
  const std::string& OS9PublicPermissions() const { return FOS9PublicPermissions; }
  void SetOS9PublicPermissions(std::string_view value) { FOS9PublicPermissions = value; }
  const std::string& OS9OwnerPermissions() const { return FOS9OwnerPermissions; }
  void SetOS9OwnerPermissions(std::string_view value) { FOS9OwnerPermissions = value; }
  std::uint32_t OS9Sector() const { return FOS9Sector; }
  void SetOS9Sector(std::uint32_t value) { FOS9Sector = value; }

 private:
  std::string FOS9MiscPermissions;
  std::string FOS9PublicPermissions;
  std::string FOS9OwnerPermissions;
  // Stays 0 until a parser sets it, so 0 can also mean that no sector was read.
  std::uint32_t FOS9Sector = 0;
};

class TPxFTPLPMicrowareOS9
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxMicrowareOS9FTPListItem, "MicroWare OS-9"> {
 public:
  bool IsHeader(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
