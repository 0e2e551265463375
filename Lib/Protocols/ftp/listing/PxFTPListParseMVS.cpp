/*
 * Reads four kinds of MVS listing: data sets, members of a partitioned data set, and the JES job
 * queue in two layouts. The first two are detected by their column titles and supply only a line
 * parser. The JES classes also replace ParseListing, creating an item for each job line, giving it
 * the text with SetData and then calling ParseLine, which needs that text in place. Both JES line
 * parsers translate the status word through SetStatus.
 */
#include "Protocols/ftp/listing/PxFTPListParseMVS.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;
using PxFTPListWords::TrimmedColumns;
using PxFTPListWords::Words;

namespace {

// The case numbers are positions in MVS_JES_Status, so the order of that array and this switch
// must change together.
void SetStatus(TPxJESJobStatus& status, std::string_view word) {
  switch (PosInStrArray(word, MVS_JES_Status)) {
    case 0:
      status = TPxJESJobStatus::PxJESReceived;
      break;
    case 1:
      status = TPxJESJobStatus::PxJESHold;
      break;
    case 2:
      status = TPxJESJobStatus::PxJESRunning;
      break;
    case 3:
      status = TPxJESJobStatus::PxJESOuptutAvailable;
      break;
    // An unknown word leaves the status as the caller passed it, which is why callers start from
    // the item's current status.
    default:
      break;
  }
}

}  // namespace

// ---- data set list

bool TPxFTPLPMVS::IsHeader(std::string_view line) const {
  const std::size_t volume = line.find("Volume");
  if (volume == std::string_view::npos) return false;
  // Some title rows say "Date" where others say "Referred"; either one fills the same place in the
  // order.
  std::size_t referred = line.find("Referred");
  if (referred == std::string_view::npos) referred = line.find("Date");
  const std::size_t positions[] = {volume,           line.find("Unit"),  referred,
                                   line.find("Ext"), line.find("Used"),  line.find("Lrecl"),
                                   line.find("BlkSz"), line.find("Dsorg"), line.find("Dsname")};
  // The titles must appear from left to right. A missing title has position npos, the largest
  // value, so it passes as the right-hand neighbour and is caught on the next round, or by the
  // return below if it is the last. Recfm is not among the titles tested.
  for (std::size_t i = 0; i + 1 < std::size(positions); ++i)
    if (positions[i] == std::string_view::npos || positions[i] >= positions[i + 1]) return false;
  return positions[std::size(positions) - 1] != std::string_view::npos;
}

bool TPxFTPLPMVS::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxMVSFTPListItem&>(anItem);
  const std::string& data = item.Data();
  // Date and size start as unavailable; the date is switched on below only once one has been read.
  item.SetModifiedAvail(false);
  item.SetSizeAvail(false);
  const bool migrated = TextStartsWith(data, "Migrated") || TextStartsWith(data, "MIGRAT");
  const bool pseudo = TextStartsWith(data, "Pseudo Directory");
  if (migrated) item.SetMigrated(true);
  if (pseudo) item.SetItemType(TPxDirItemType::ditDirectory);
  // Migrated, pseudo directory and error lines have no columns to read, so only the name at their
  // end is taken.
  if (!migrated && !pseudo && !TextStartsWith(data, "Error")) {
    auto words = Words(data);
    if (words.size() > 0) item.SetVolume(words[0]);
    if (words.size() > 1) item.SetUnits(words[1]);
    if (words.size() > 2 && !words[2].empty() && IsNumeric(words[2][0])) {
      // A date fills ten characters, and a wide extent count can run into it. "2005/12/0112" is
      // split into "2005/12/01" and "12", and the inserted word puts the later columns back at
      // their usual indexes.
      if (words[2].size() > 10) {
        words.insert(words.begin() + 3, words[2].substr(10));
        words[2].resize(10);
      }
      item.SetModifiedDate(MVSDate(words[2]));
      item.SetModifiedAvail(true);
    }
    // A referred date left out moves nothing: the columns after it keep their places.
    auto word = [&](std::size_t n) -> const std::string* {
      return n < words.size() ? &words[n] : nullptr;
    };
    if (auto* w = word(3)) item.SetNumberExtents(PraxoStrToInt(*w, 0));
    if (auto* w = word(4)) item.SetNumberTracks(PraxoStrToInt(*w, 0));
    if (auto* w = word(5)) item.SetRecFormat(*w);
    if (auto* w = word(6)) item.SetRecLength(PraxoStrToInt(*w, 0));
    if (auto* w = word(7)) item.SetBlockSize(PraxoStrToInt(*w, 0));
    if (auto* w = word(8)) {
      item.SetOrg(*w);
      // PO and PO-E are partitioned data sets, whose members can be listed in turn, so they are
      // shown as directories.
      item.SetItemType(*w == "PO" || *w == "PO-E" ? TPxDirItemType::ditDirectory
                                                  : TPxDirItemType::ditFile);
    }
  }
  std::string name;
  // A quoted name is taken from between the first quote and the closing one: "'A.B'" has five
  // characters, so three are copied from index 1. If the closing quote is the only one, the name
  // is empty.
  if (data.size() > 1 && data.back() == '\'') {
    const std::size_t first = data.find('\'');
    name = first + 1 < data.size() - 1 ? data.substr(first + 1, data.size() - 2 - first) : "";
  } else {
    // An unquoted name is the last word, or the whole line if it has no blank.
    const std::size_t blank = data.rfind(' ');
    name = blank == std::string::npos ? data : data.substr(blank + 1);
  }
  item.SetFileName(name);
  return true;
}

// ---- partitioned data set members

bool TPxFTPLPMVSPartitionedDataSet::IsHeader(std::string_view line) const {
  const std::size_t name = line.find("Name"), size = line.find("Size");
  // Only the order of the two titles counts, so whatever stands between them is free to vary.
  return name != std::string_view::npos && size != std::string_view::npos && name < size;
}

bool TPxFTPLPMVSPartitionedDataSet::ParseLineImpl(TPxFTPListItem& item,
                                                  std::string_view path) const {
  (void)path;
  item.SetModifiedAvail(false);
  item.SetSizeAvail(false);
  const auto words = Words(item.Data());
  if (!words.empty()) item.SetFileName(words[0]);
  // Members without statistics show little more than a name. The fourth word is used as a date
  // only if the line is long enough and the word starts with a digit and contains a slash; the
  // time then follows as the fifth word.
  if (words.size() >= 8 && !words[3].empty() && IsNumeric(words[3][0]) &&
      words[3].find('/') != std::string::npos) {
    item.SetModifiedDate(MVSDate(words[3]) + TimeHHMMSS(words[4]));
    item.SetModifiedAvail(true);
  }
  return true;
}

// ---- JES queue, interface 1

bool TPxFTPLPMVSJESInterface1::IsMVS_JESNoJobsMsg(std::string_view line) const {
  return line == "No jobs found on JES queue";
}

bool TPxFTPLPMVSJESInterface1::CheckListing(const TStrings& listing,
                                            std::string_view sysDescript, bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const auto words = Words(listing[0]);
  bool result = false;
  if (words.size() >= 3) {
    // The third word of the first line must be a known job status. If a fourth word follows, it
    // has to be a number or start with a dash.
    result = PosInStrArray(PraxoTrim(words[2]), MVS_JES_Status) >= 0;
    if (result && words.size() > 3) result = IsNumeric(words[3]) || words[3].starts_with("-");
  }
  return result || IsMVS_JESNoJobsMsg(listing[0]);
}

bool TPxFTPLPMVSJESInterface1::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  if (listing.Count() == 0) return false;
  // An empty queue is a valid result: dir is left as it is, and the message is not turned into a
  // job.
  if (IsMVS_JESNoJobsMsg(listing[0])) return true;
  for (int i = 0; i < listing.Count(); ++i) {
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(listing[i]);
    ParseLine(*item);
  }
  return true;
}

bool TPxFTPLPMVSJESInterface1::ParseLineImpl(TPxFTPListItem& anItem,
                                             std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxMVSJESFTPListItem&>(anItem);
  item.SetModifiedAvail(false);
  item.SetSizeAvail(false);
  std::string rest = item.Data();
  item.SetOwnerName(Fetch(rest));
  // Trims before each cut, so runs of blanks between columns give no empty words. Each call
  // consumes one word, in the order job id, status, spool count.
  auto next = [&] {
    rest = PxFTPListWords::TrimLeft(rest);
    return Fetch(rest);
  };
  item.SetFileName(next());
  TPxJESJobStatus status = item.JobStatus();
  SetStatus(status, next());
  item.SetJobStatus(status);
  item.SetJobSpoolFiles(PraxoStrToInt(next(), 0));
  return true;
}

// ---- JES queue, interface 2

bool TPxFTPLPMVSJESInterface2::IsMVS_JESIntF2Header(std::string_view line) {
  return line == "JOBNAME  JOBID    OWNER    STATUS CLASS";
}

bool TPxFTPLPMVSJESInterface2::CheckListing(const TStrings& listing,
                                            std::string_view sysDescript, bool details) const {
  (void)sysDescript;
  (void)details;
  // Only the title line is tested, so a queue that shows titles and no jobs is accepted as well.
  return listing.Count() > 0 && IsMVS_JESIntF2Header(listing[0]);
}

bool TPxFTPLPMVSJESInterface2::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  if (listing.Count() == 0) return false;
  // The title line is skipped if present; without it the first line already counts as a job.
  int i = IsMVS_JESIntF2Header(listing[0]) ? 1 : 0;
  for (; i < listing.Count(); ++i) {
    if (listing[i] == "--------") break;
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(listing[i]);
    ParseLine(*item);
  }
  // Steps over the dashed line. If there was none, i already equals the count and the loop does
  // not run.
  for (++i; i < listing.Count(); ++i) {
    // Detail lines have no owner while dir is empty and are dropped. Otherwise they go to the last
    // item, provided it is of this interface's class.
    if (dir.Count() == 0) continue;
    if (auto* last = dynamic_cast<TPxMVSJESIntF2FTPListItem*>(dir.Items(dir.Count() - 1)))
      last->Details().Add(listing[i]);
  }
  return true;
}

bool TPxFTPLPMVSJESInterface2::ParseLineImpl(TPxFTPListItem& anItem,
                                             std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxMVSJESIntF2FTPListItem&>(anItem);
  const std::string& data = item.Data();
  item.SetModifiedAvail(false);
  item.SetSizeAvail(false);
  // The columns count from 1 and follow the title line, where JOBID starts at 10, OWNER at 19,
  // STATUS at 28 and CLASS at 35. The job id serves as the file name.
  item.SetFileName(TrimmedColumns(data, 10, 17));
  std::string owner = TrimmedColumns(data, 19, 25);
  if (IsLineStr(owner)) owner.clear();
  item.SetOwnerName(owner);
  TPxJESJobStatus status = item.JobStatus();
  SetStatus(status, TrimmedColumns(data, 28, 34));
  item.SetJobStatus(status);
  const std::string rest = TrimmedColumns(data, 35, data.size());
  const std::size_t spool = rest.find(" spool");
  // Without a spool count the line is reported as not parsed, though the name, owner and status
  // set above stay in the item.
  if (spool == std::string::npos) return false;
  // The count is the word before " spool". In "A 3 spool files" that text starts at index 3 and
  // the blank before the number is at 1, so one character is read from index 2. The test for 0
  // keeps spool - 1 from wrapping round.
  const std::size_t blank = spool == 0 ? std::string::npos : rest.rfind(' ', spool - 1);
  const std::size_t start = blank == std::string::npos ? 0 : blank + 1;
  item.SetJobSpoolFiles(PraxoStrToInt(std::string_view(rest).substr(start, spool - start), 0));
  return true;
}

}  // namespace Praxo
