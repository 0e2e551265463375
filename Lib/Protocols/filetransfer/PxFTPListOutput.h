// The FTP server's listing writer: directory entries in, the lines of a LIST, NLST or MLSx answer
// out. The Unix forms imitate `ls` (long lines, one name a line, rows, columns, a comma list,
// recursive sections); LIST also writes the MS-DOS style and EPLF; MLSx writes RFC 3659 facts.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <utility>

#include "Protocols/ftp/PxFTPList.h"
#include "rtl/PxCollections.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFlags.h"
#include "rtl/PxStrings.h"

namespace Praxo {

enum class TPxDirOutputFormat { doUnix, doWin32, doEPLF };

/// The facts an MLSD or MLST line can carry (RFC 3659 section 7 and the common extensions).
enum class TPxFTPFactOutput {
  ItemType,
  Modify,
  Size,
  Perm,
  Unique,
  UnixMODE,
  UnixOwner,
  UnixGroup,
  CreateTime,
  LastAccessTime,
  WinAttribs,
  WinDriveType,
  WinDriveLabel
};
using TPxFTPFactOutputs = TPxFlags<TPxFTPFactOutput>;

/// One entry of a listing. FileName may be a path below the listed folder ('/' separated); the
/// lines show its last component (MLSx its whole name).
class TPxFTPListOutputItem : public TPxFTPListItem {
 public:
  explicit TPxFTPListOutputItem(TCollection* collection = nullptr) : TPxFTPListItem(collection) {}

  std::int32_t LinkCount = 0;
  std::string OwnerName;
  std::string GroupName;
  std::string LinkedItemName;
  std::int32_t NumberBlocks = 0;
  std::int32_t Inode = 0;
  TDateTime LastAccessDate = 0;
  TDateTime LastAccessDateGMT = 0;
  TDateTime CreationDate = 0;
  TDateTime CreationDateGMT = 0;
  std::string UniqueID;
  std::string MLISTPermissions;
  std::string UnixOwnerPermissions;
  std::string UnixGroupPermissions;
  std::string UnixOtherPermissions;
  std::uint32_t WinAttribs = 0;
  std::int32_t WinDriveType = -1;
  std::string WinDriveLabel;
};

class TPxFTPListOutput : public TCollection {
 public:
  TPxFTPListOutput() : TCollection(FactoryOf<TPxFTPListOutputItem>()) {}

  TPxDirOutputFormat DirFormat() const { return FDirFormat; }
  void SetDirFormat(TPxDirOutputFormat value) { FDirFormat = value; }
  /// `ls` switch letters (case-sensitive; the last layout letter wins).
  const std::string& Switches() const { return FSwitches; }
  void SetSwitches(std::string value) {
    FSwitches = std::move(value);
    FSwitchSet.reset();
    for (const char c : FSwitches) FSwitchSet.set(static_cast<unsigned char>(c));
  }
  bool ExportTotalLine() const { return FExportTotalLine; }
  void SetExportTotalLine(bool value) { FExportTotalLine = value; }
  const std::string& Output() const { return FOutput; }
  void SetOutput(std::string value) { FOutput = std::move(value); }

  TPxFTPListOutputItem* Add() { return static_cast<TPxFTPListOutputItem*>(TCollection::Add()); }
  TPxFTPListOutputItem* Items(int index) const {
    return static_cast<TPxFTPListOutputItem*>(TCollection::Items(index));
  }
  int IndexOf(const TPxFTPListOutputItem* item) const { return TCollection::IndexOf(item); }

  /// Appends the LIST lines.
  void LISTOutputDir(TStrings& aOutput) { InternelOutputDir(aOutput, true); }
  /// Appends the NLST lines.
  void NLISTOutputDir(TStrings& aOutput) { InternelOutputDir(aOutput, false); }
  /// Replaces the output by one fact line per entry, in collection order.
  virtual void MLISTOutputDir(TStrings& aOutput, TPxFTPFactOutputs aMLstOpts);
  virtual void InternelOutputDir(TStrings& aOutput, bool aDetails);

  virtual TDateTime GetLocalModTime(const TPxFTPListOutputItem& item) const;
  virtual std::string UnixItem(TPxFTPListOutputItem& item) const;
  virtual std::string Win32Item(const TPxFTPListOutputItem& item) const;
  virtual std::string EPLFItem(const TPxFTPListOutputItem& item) const;
  virtual std::string NListItem(const TPxFTPListOutputItem& item) const;
  virtual std::string MListItem(const TPxFTPListOutputItem& item,
                                TPxFTPFactOutputs aMLstOpts) const;

  bool HasSwitch(char letter) const { return FSwitchSet.test(static_cast<unsigned char>(letter)); }
  std::string UnixBlocksOutput(const TPxFTPListOutputItem& item) const;
  std::string UnixINodeOutput(const TPxFTPListOutputItem& item) const;
  static std::string UnixGetOutputOwner(const TPxFTPListOutputItem& item);
  static std::string UnixGetOutputGroup(const TPxFTPListOutputItem& item);
  static std::string UnixGetOutputOwnerPerms(const TPxFTPListOutputItem& item);
  static std::string UnixGetOutputGroupPerms(const TPxFTPListOutputItem& item);
  static std::string UnixGetOutputOtherPerms(const TPxFTPListOutputItem& item);

 private:
  TPxDirOutputFormat FDirFormat = TPxDirOutputFormat::doUnix;
  std::string FSwitches;
  std::bitset<256> FSwitchSet;  ///< the letters of FSwitches, looked up once per line part
  bool FExportTotalLine = false;
  std::string FOutput;
};

}  // namespace Praxo
