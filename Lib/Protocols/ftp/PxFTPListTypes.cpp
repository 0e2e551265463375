/*
 * Converts DOS and Windows attribute bits to and from letters, and gives some listing items their
 * starting state. The attribute classes share one bit mask, which the Windows class reads with a
 * wider set of letters. MLSx items look facts up in their stored line on demand.
 */
#include "Protocols/ftp/PxFTPListTypes.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "rtl/PxConvert.h"

namespace Praxo {

bool TPxDOSAttributes::AddAttribute(std::string_view text) {
  // Letters apply in order, so "RW" ends with read-only cleared.
  for (char c : text) {
    switch (AsciiUpper(c)) {
      case 'R': SetRead_Only(true); break;
      case 'A': SetArchive(true); break;
      case 'S': SetSystem(true); break;
      case 'H': SetHidden(true); break;
      case 'W': SetRead_Only(false); break;
      case '-':
      case 'D': break;
      default: return false;
    }
  }
  return true;
}

void TPxDOSAttributes::Assign(const TPersistent& source) {
  // Accepts derived sets as well, copying the whole mask.
  if (const auto* attributes = dynamic_cast<const TPxDOSAttributes*>(&source)) {
    FFileAttributes = attributes->FFileAttributes;
    return;
  }
  TPersistent::Assign(source);
}

std::string TPxDOSAttributes::GetAsString() const {
  // Archive plus read-only gives "A    R".
  std::string out(6, ' ');
  if (Archive()) out[0] = 'A';
  if (System()) out[3] = 'S';
  if (Hidden()) out[4] = 'H';
  if (Read_Only()) out[5] = 'R';
  return out;
}

std::string TPxWin32ea::GetAsString() const {
  // Must keep the order of letters below, as both share the index.
  const bool bits[13] = {Read_Only(), Hidden(),       System(),     Archive(),
                         Directory(), Encrypted(),    Normal(),     Temporary(),
                         ReparsePoint(), SparseFile(), Compressed(), Offline(),
                         NotContextIndexed()};
  static constexpr char letters[] = "RHSADENTJPCOI";
  std::string out(13, ' ');
  for (int i = 0; i < 13; ++i)
    if (bits[i]) out[i] = letters[i];
  return out;
}

TPxMinimalFTPListItem::TPxMinimalFTPListItem(TCollection* collection)
    : TPxFTPListItem(collection) {
  SetSizeAvail(false);
  SetModifiedAvail(false);
}

TPxCreationDateFTPListItem::TPxCreationDateFTPListItem(TCollection* collection)
    : TPxFTPListItem(collection) {
  SetSizeAvail(false);
  SetModifiedAvail(false);
}

std::string TPxMLSTFTPListItem::GetFact(std::string_view name) const {
  TStrings facts;
  // Parsed anew on each call, so the answer follows the current Data.
  PxFTPCommon::ParseFacts(Data(), facts, ";", " ");
  return facts.Values(name);
}

}  // namespace Praxo
