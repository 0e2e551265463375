// Listings of HP MPE/iX in its two forms: LISTF of the MPE name space and the form with POSIX
// names; both begin with column titles and carry no dates.
#pragma once

#include <cstdint>
#include <vector>

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

class TPxMPiXFTPListItem : public TPxRecFTPListItem {
 public:
  explicit TPxMPiXFTPListItem(TCollection* collection = nullptr)
      : TPxRecFTPListItem(collection) {
    SetModifiedAvail(false);
  }
  std::uint32_t Limit() const { return FLimit; }
  void SetLimit(std::uint32_t value) { FLimit = value; }

 private:
  std::uint32_t FLimit = 0;
};

class TPxFTPLPMPiXBase
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxMPiXFTPListItem, "MPE/iX:  "> {
 public:
  /// The SIZE TYP EOF LIMIT titles, or the "not found" answer to an empty file set.
  virtual bool IsSecondHeader(const std::vector<std::string>& words) const;
};

class TPxFTPLPMPiX : public TPxFTPLPMPiXBase {
 public:
  std::string GetIdent() const override;
  bool IsHeader(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPMPiXWithPOSIX : public TPxFTPLPMPiXBase {
 public:
  std::string GetIdent() const override;
  bool IsHeader(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
