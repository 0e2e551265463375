// Listings of Connect:Express for OS/390: columns whose fourth to seventh are record format,
// record length, block size and name.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"

namespace Praxo {

class TPxSterCommExpOS390FTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  const std::string& RecFormat() const { return FRecFormat; }
  void SetRecFormat(std::string_view value) { FRecFormat = value; }
  int RecLength() const { return FRecLength; }
  void SetRecLength(int value) { FRecLength = value; }
  int BlockSize() const { return FBlockSize; }
  void SetBlockSize(int value) { FBlockSize = value; }

 private:
  std::string FRecFormat;
  int FRecLength = 0;
  int FBlockSize = 0;
};

class TPxFTPLPSterCommExpOS390
    : public TPxFTPListParser<TPxFTPListBase, TPxSterCommExpOS390FTPListItem,
                              "Connect:Express for OS/390"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
