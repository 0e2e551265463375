#include "Protocols/ftp/PxFTPList.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "rtl/PxConvert.h"

namespace Praxo {

namespace {

// The local name a listed name gives.
std::string LocalNameOf(std::string_view name) {
  bool hasLower = false;
  for (char c : name)
    if (c >= 'a' && c <= 'z') {
      hasLower = true;
      break;
    }
  return hasLower ? PxFTPCommon::PxSafeLocalName(name) : PxFTPCommon::PxSafeLocalName(LowerCase(name));
}

}  // namespace

void TPxFTPListItem::SetFileName(std::string_view value) {
  if (FLocalFileName.empty() || SameText(FLocalFileName, FFileName) ||
      FLocalFileName == LocalNameOf(FFileName))
    FLocalFileName = LocalNameOf(value);
  FFileName = value;
}

void TPxFTPListItem::Assign(const TPersistent& source) {
  const auto* item = dynamic_cast<const TPxFTPListItem*>(&source);
  if (!item) {
    TCollectionItem::Assign(source);
    return;
  }
  if (item == this) return;
  FData = item->FData;
  FItemType = item->FItemType;
  FSize = item->FSize;
  FModifiedDate = item->FModifiedDate;
  FModifiedDateGMT = item->FModifiedDateGMT;
  FFileName = item->FFileName;
  FLocalFileName = item->FLocalFileName;
  FSizeAvail = item->FSizeAvail;
  FModifiedAvail = item->FModifiedAvail;
  FPermissionDisplay = item->FPermissionDisplay;
  FDirError = item->FDirError;
}

void TPxFTPListItems::SetDirectoryName(std::string_view value) {
  if (SameText(value, FDirectoryName)) return;
  FDirectoryName = value;
  Clear();
}

}  // namespace Praxo
