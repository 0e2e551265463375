#include "Protocols/ftp/PxFTPList.h"

#include "rtl/PxConvert.h"

namespace Praxo {

namespace {

// The local name a listed name gives (lower-cased when it holds no lower-case letter, and one
// path component), and whether a local name is the one a listed name gives; both without
// copies, as every entry of a listing goes through them.
bool HasLower(std::string_view name) {
  for (char c : name)
    if (c >= 'a' && c <= 'z') return true;
  return false;
}

char LocalChar(char c, bool keepCase) {
  if (!keepCase) c = AsciiLower(c);
  return c == '/' || c == '\\' || c == '\0' ? '_' : c;
}

void AssignLocalName(std::string& local, std::string_view name) {
  local.assign(name);
  const bool keepCase = HasLower(name);
  for (char& c : local) c = LocalChar(c, keepCase);
}

bool IsLocalNameOf(std::string_view local, std::string_view name) {
  if (local.size() != name.size()) return false;
  const bool keepCase = HasLower(name);
  for (std::size_t i = 0; i < name.size(); ++i)
    if (local[i] != LocalChar(name[i], keepCase)) return false;
  return true;
}

}  // namespace

void TPxFTPListItem::SetFileName(std::string_view value) {
  const bool follow = FLocalFileName.empty() || SameText(FLocalFileName, FFileName) ||
                      IsLocalNameOf(FLocalFileName, FFileName);
  // The name first: the value may be a view of either name.
  FFileName = value;
  if (follow) AssignLocalName(FLocalFileName, FFileName);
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
