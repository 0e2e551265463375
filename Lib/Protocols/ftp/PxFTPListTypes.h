// Listing items for the extra columns some listing families carry (owner, Unix permissions,
// NetWare rights, DOS attributes, records, creation dates, MLSx facts), and the DOS and Windows
// attribute sets they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Protocols/ftp/PxFTPList.h"
#include "rtl/PxClasses.h"

namespace Praxo {

/// DOS attribute bits of an entry.
class TPxDOSAttributes : public TPersistent {
 public:
  std::uint32_t FileAttributes() const { return FFileAttributes; }
  void SetFileAttributes(std::uint32_t value) { FFileAttributes = value; }

  bool Read_Only() const { return Bit(0x01); }
  void SetRead_Only(bool value) { SetBit(0x01, value); }
  bool Hidden() const { return Bit(0x02); }
  void SetHidden(bool value) { SetBit(0x02, value); }
  bool System() const { return Bit(0x04); }
  void SetSystem(bool value) { SetBit(0x04, value); }
  bool Directory() const { return Bit(0x10); }
  void SetDirectory(bool value) { SetBit(0x10, value); }
  bool Archive() const { return Bit(0x20); }
  void SetArchive(bool value) { SetBit(0x20, value); }
  bool Normal() const { return Bit(0x80); }
  void SetNormal(bool value) { SetBit(0x80, value); }

  /// The attributes as letters (see GetAsString).
  std::string AsString() const { return GetAsString(); }
  /// Reads attribute letters (any case): R, A, S, H set, W clears read-only, '-' and D are
  /// accepted; false at the first other character (what was set before it stays).
  bool AddAttribute(std::string_view text);
  void Assign(const TPersistent& source) override;

 protected:
  /// Six characters: 'A' at 1, 'S' at 4, 'H' at 5, 'R' at 6, blanks elsewhere.
  virtual std::string GetAsString() const;
  bool Bit(std::uint32_t bit) const { return (FFileAttributes & bit) != 0; }
  void SetBit(std::uint32_t bit, bool value) {
    FFileAttributes = value ? (FFileAttributes | bit) : (FFileAttributes & ~bit);
  }

 private:
  std::uint32_t FFileAttributes = 0;
};

/// The Windows file attributes of an MLSx "win32.ea" fact.
class TPxWin32ea : public TPxDOSAttributes {
 public:
  bool Device() const { return Bit(0x40); }
  void SetDevice(bool value) { SetBit(0x40, value); }
  bool Temporary() const { return Bit(0x100); }
  void SetTemporary(bool value) { SetBit(0x100, value); }
  bool SparseFile() const { return Bit(0x200); }
  void SetSparseFile(bool value) { SetBit(0x200, value); }
  bool ReparsePoint() const { return Bit(0x400); }
  void SetReparsePoint(bool value) { SetBit(0x400, value); }
  bool Compressed() const { return Bit(0x800); }
  void SetCompressed(bool value) { SetBit(0x800, value); }
  bool Offline() const { return Bit(0x1000); }
  void SetOffline(bool value) { SetBit(0x1000, value); }
  bool NotContextIndexed() const { return Bit(0x2000); }
  void SetNotContextIndexed(bool value) { SetBit(0x2000, value); }
  bool Encrypted() const { return Bit(0x4000); }
  void SetEncrypted(bool value) { SetBit(0x4000, value); }

 protected:
  /// Thirteen characters "RHSADENTJPCOI", a blank where the attribute is off.
  std::string GetAsString() const override;
};

/// An entry of a listing that gives neither size nor date.
class TPxMinimalFTPListItem : public TPxFTPListItem {
 public:
  explicit TPxMinimalFTPListItem(TCollection* collection = nullptr);
};

class TPxRecFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  int RecLength() const { return FRecLength; }
  void SetRecLength(int value) { FRecLength = value; }
  const std::string& RecFormat() const { return FRecFormat; }
  void SetRecFormat(std::string_view value) { FRecFormat = value; }
  int NumberRecs() const { return FNumberRecs; }
  void SetNumberRecs(int value) { FNumberRecs = value; }

 private:
  int FRecLength = 0;
  std::string FRecFormat;
  int FNumberRecs = 0;
};

class TPxCreationDateFTPListItem : public TPxFTPListItem {
 public:
  explicit TPxCreationDateFTPListItem(TCollection* collection = nullptr);
  TDateTime CreationDate() const { return FCreationDate; }
  void SetCreationDate(TDateTime value) { FCreationDate = value; }

 private:
  TDateTime FCreationDate = 0;
};

/// An entry of an MLSD or MLST reply (RFC 3659).
class TPxMLSTFTPListItem : public TPxCreationDateFTPListItem {
 public:
  using TPxCreationDateFTPListItem::TPxCreationDateFTPListItem;
  bool AttributesAvail() const { return FAttributesAvail; }
  void SetAttributesAvail(bool value) { FAttributesAvail = value; }
  TPxWin32ea& Attributes() { return FAttributes; }
  const TPxWin32ea& Attributes() const { return FAttributes; }
  TDateTime CreationDateGMT() const { return FCreationDateGMT; }
  void SetCreationDateGMT(TDateTime value) { FCreationDateGMT = value; }
  TDateTime LastAccessDate() const { return FLastAccessDate; }
  void SetLastAccessDate(TDateTime value) { FLastAccessDate = value; }
  TDateTime LastAccessDateGMT() const { return FLastAccessDateGMT; }
  void SetLastAccessDateGMT(TDateTime value) { FLastAccessDateGMT = value; }
  const std::string& LinkedItemName() const { return FLinkedItemName; }
  void SetLinkedItemName(std::string_view value) { FLinkedItemName = value; }
  const std::string& UniqueID() const { return FUniqueID; }
  void SetUniqueID(std::string_view value) { FUniqueID = value; }
  const std::string& MLISTPermissions() const { return FMLISTPermissions; }
  void SetMLISTPermissions(std::string_view value) { FMLISTPermissions = value; }
  /// The value of a fact of the entry's line (the name without regard to case); empty when
  /// absent.
  std::string GetFact(std::string_view name) const;

 private:
  bool FAttributesAvail = false;
  TPxWin32ea FAttributes;
  TDateTime FCreationDateGMT = 0;
  TDateTime FLastAccessDate = 0;
  TDateTime FLastAccessDateGMT = 0;
  std::string FLinkedItemName;
  std::string FUniqueID;
  std::string FMLISTPermissions;
};

class TPxOwnerFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  const std::string& OwnerName() const { return FOwnerName; }
  void SetOwnerName(std::string_view value) { FOwnerName = value; }

 private:
  std::string FOwnerName;
};

class TPxNovellBaseFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  const std::string& NovellPermissions() const { return FNovellPermissions; }
  void SetNovellPermissions(std::string_view value) { FNovellPermissions = value; }

 private:
  std::string FNovellPermissions;
};

class TPxUnixPermFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  const std::string& UnixGroupPermissions() const { return FUnixGroupPermissions; }
  void SetUnixGroupPermissions(std::string_view value) { FUnixGroupPermissions = value; }
  const std::string& UnixOwnerPermissions() const { return FUnixOwnerPermissions; }
  void SetUnixOwnerPermissions(std::string_view value) { FUnixOwnerPermissions = value; }
  const std::string& UnixOtherPermissions() const { return FUnixOtherPermissions; }
  void SetUnixOtherPermissions(std::string_view value) { FUnixOtherPermissions = value; }

 private:
  std::string FUnixGroupPermissions;
  std::string FUnixOwnerPermissions;
  std::string FUnixOtherPermissions;
};

class TPxUnixBaseFTPListItem : public TPxUnixPermFTPListItem {
 public:
  using TPxUnixPermFTPListItem::TPxUnixPermFTPListItem;
  int LinkCount() const { return FLinkCount; }
  void SetLinkCount(int value) { FLinkCount = value; }
  const std::string& GroupName() const { return FGroupName; }
  void SetGroupName(std::string_view value) { FGroupName = value; }
  /// The target of a symbolic link.
  const std::string& LinkedItemName() const { return FLinkedItemName; }
  void SetLinkedItemName(std::string_view value) { FLinkedItemName = value; }

 private:
  int FLinkCount = 0;
  std::string FGroupName;
  std::string FLinkedItemName;
};

class TPxDOSBaseFTPListItem : public TPxFTPListItem {
 public:
  using TPxFTPListItem::TPxFTPListItem;
  TPxDOSAttributes& Attributes() { return FAttributes; }
  const TPxDOSAttributes& Attributes() const { return FAttributes; }
  /// Copies the given attributes into the item's own.
  void SetAttributes(const TPxDOSAttributes& value) { FAttributes.Assign(value); }

 private:
  TPxDOSAttributes FAttributes;
};

}  // namespace Praxo
