// Listings of IBM MVS FTP servers: the data set list, the members of a partitioned data set,
// and the JES job queue in its two forms.
#pragma once

#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxFTPListTypes.h"

namespace Praxo {

// Job states as the JES parsers report them; SetStatus maps the status word of a line to one of
// the last four.
enum class TPxJESJobStatus {
  // The starting value of both job item classes; it remains if the line's status word is not
  // recognized.
  PxJESNotApplicable,
  PxJESReceived,
  PxJESHold,
  PxJESRunning,
  PxJESOuptutAvailable
};

// One entry of the data set list. Migrated data sets, pseudo directories and error lines leave the
// column fields at their initial values, so a zero or empty field can simply mean that the line
// did not show it.
class TPxMVSFTPListItem : public TPxRecFTPListItem {
 public:
  explicit TPxMVSFTPListItem(TCollection* collection = nullptr) : TPxRecFTPListItem(collection) {
    // The list gives extents and tracks but no size in bytes, so a new item starts without a
    // usable size.
    SetSizeAvail(false);
  }
  int BlockSize() const { return FBlockSize; }
  void SetBlockSize(int value) { FBlockSize = value; }
  bool Migrated() const { return FMigrated; }
  // Set for lines that begin with "Migrated" or "MIGRAT"; nothing in the parser sets it back to
  // false.
  void SetMigrated(bool value) { FMigrated = value; }
  const std::string& Volume() const { return FVolume; }
  void SetVolume(std::string_view value) { FVolume = value; }
  const std::string& Units() const { return FUnits; }
  void SetUnits(std::string_view value) { FUnits = value; }
  const std::string& Org() const { return FOrg; }
  void SetOrg(std::string_view value) { FOrg = value; }
  int NumberExtents() const { return FNumberExtents; }
  void SetNumberExtents(int value) { FNumberExtents = value; }
  int NumberTracks() const { return FNumberTracks; }
  // Taken from the column titled Used.
  void SetNumberTracks(int value) { FNumberTracks = value; }

 private:
  int FBlockSize = 0;
  bool FMigrated = false;
  std::string FVolume;
  std::string FUnits;
  std::string FOrg;
  int FNumberExtents = 0;
  int FNumberTracks = 0;
};

// One job of interface 1. The job id is kept as the file name, so a caller addresses a job as it
// would a file.
class TPxMVSJESFTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  TPxJESJobStatus JobStatus() const { return FJobStatus; }
  void SetJobStatus(TPxJESJobStatus value) { FJobStatus = value; }
  int JobSpoolFiles() const { return FJobSpoolFiles; }
  void SetJobSpoolFiles(int value) { FJobSpoolFiles = value; }

 private:
  TPxJESJobStatus FJobStatus = TPxJESJobStatus::PxJESNotApplicable;
  // Stays 0 if the line has no readable count.
  int FJobSpoolFiles = 0;
};

// Has the same job fields as the interface 1 item but is a separate class, so a cast to one does
// not fit the other; ParseListing finds its own items by this type.
class TPxMVSJESIntF2FTPListItem : public TPxOwnerFTPListItem {
 public:
  using TPxOwnerFTPListItem::TPxOwnerFTPListItem;
  TPxJESJobStatus JobStatus() const { return FJobStatus; }
  void SetJobStatus(TPxJESJobStatus value) { FJobStatus = value; }
  int JobSpoolFiles() const { return FJobSpoolFiles; }
  void SetJobSpoolFiles(int value) { FJobSpoolFiles = value; }
  /// The lines that follow the job list, for the last job.
  TStrings& Details() { return FDetails; }
  const TStrings& Details() const { return FDetails; }
  void SetDetails(const TStrings& value) { FDetails.Assign(value); }

 private:
  TPxJESJobStatus FJobStatus = TPxJESJobStatus::PxJESNotApplicable;
  int FJobSpoolFiles = 0;
  // Filled by ParseListing after all job lines are done, not by the line parser, so it is empty
  // for every job but the last.
  TStrings FDetails;
};

class TPxFTPLPMVS : public TPxFTPListParser<TPxFTPListBaseHeader, TPxMVSFTPListItem, "MVS"> {
 public:
  /// Volume Unit Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname.
  bool IsHeader(std::string_view line) const override;

 protected:
  // Returns true for every line, including error lines, whose last word becomes the file name.
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

// Uses the plain list item: apart from the name, only a modification date is taken from a member's
// line.
class TPxFTPLPMVSPartitionedDataSet
    : public TPxFTPListParser<TPxFTPListBaseHeader, TPxFTPListItem, "MVS:  Partitioned Data Set"> {
 public:
  /// "Name" before "Size".
  bool IsHeader(std::string_view line) const override;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPMVSJESInterface1
    : public TPxFTPListParser<TPxFTPListBase, TPxMVSJESFTPListItem, "MVS:  JES Queue Interface 1"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  // An empty listing fails, while the message that there are no jobs succeeds without adding
  // items.
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;
  // Compares the whole line, so a message with any other wording or trailing text is not
  // recognized. CheckListing and ParseListing both rely on it.
  virtual bool IsMVS_JESNoJobsMsg(std::string_view line) const;

 protected:
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

class TPxFTPLPMVSJESInterface2 : public TPxFTPListParser<TPxFTPListBase, TPxMVSJESIntF2FTPListItem,
                                                         "MVS:  JES Queue Interface 2"> {
 public:
  bool CheckListing(const TStrings& listing, std::string_view sysDescript,
                    bool details) const override;
  /// The jobs up to a "--------" line; the lines after it are the last job's details.
  bool ParseListing(const TStrings& listing, TPxFTPListItems& dir) const override;
  // Has to match to the character, blanks included, because the line parser depends on the same
  // column positions.
  static bool IsMVS_JESIntF2Header(std::string_view line);

 protected:
  // Returns false when the line has no spool count; ParseListing ignores that result and goes on
  // with the next line.
  bool ParseLineImpl(TPxFTPListItem& item, std::string_view path) const override;
};

}  // namespace Praxo
