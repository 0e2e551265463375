/*
 * Holds six parsers for VSE listings, one for each kind of directory. Each CheckListing judges the
 * shape of a line by a fixed phrase, the number of words or the characters in certain places;
 * ParseLineImpl then splits an entry and stores its parts by position. The root directory, library
 * and queue parsers accept short lines and fill in what they find, while the sublibrary, catalog
 * and VTOC parsers rely on a least number of words. The library, sublibrary and queue parsers cast
 * the item to their own class and must be given one of it.
 */
#include "Protocols/ftp/listing/PxFTPListParseVSE.h"

#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::WordList;
using PxFTPListWords::Words;

namespace {

// The first line of a listing; the VSE parsers decide by it alone.
const std::string* FirstLine(const TStrings& listing) {
  // The pointer refers into the listing, so it must not outlive it. An empty listing gives null,
  // which each caller tests before use.
  return listing.Count() > 0 ? &listing[0] : nullptr;
}

// Word 5 is one of the letters, or a run of them in that order; word 4 is all digits.
bool IsCatalogShape(const std::string& line, std::string_view codes) {
  const auto words = Words(line);
  return words.size() == 5 && codes.find(words[4]) != std::string_view::npos &&
         IsNumeric(words[3]);
}

}  // namespace

// ---- root directory

bool TPxFTPLPVSERootDir::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                      bool details) const {
  (void)sysDescript;
  (void)details;
  const std::string* line = FirstLine(listing);
  if (!line) return false;
  const std::size_t blank = line->find(' ');
  // A kind may be several words long, so all text behind the first blank is taken. A line without
  // a blank gives an empty kind.
  const std::string kind = blank == std::string::npos ? "" : PraxoTrim(line->substr(blank + 1));
  return PosInStrArray(kind, VSERootDirItemTypes) >= 0;
}

bool TPxFTPLPVSERootDir::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  std::string rest = item.Data();
  item.SetFileName(Fetch(rest));
  // One kind is a file; every other text, an unknown one included, makes a directory.
  item.SetItemType(PraxoTrim(rest) == "Entry Seq VSAM" ? TPxDirItemType::ditFile
                                                       : TPxDirItemType::ditDirectory);
  return true;
}

// ---- library

bool TPxFTPLPVSELibrary::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                      bool details) const {
  (void)sysDescript;
  (void)details;
  const std::string* line = FirstLine(listing);
  if (!line) return false;
  std::string_view rest = *line;
  PxFTPListWords::NextWord(rest);
  const std::string marker = PxFTPListWords::TrimLeft(rest);
  // The marker has a blank inside, so it is cut at its '>' instead of by words, and the '>' is put
  // back for the comparison.
  return marker.substr(0, marker.find('>')) + ">" == "<Sub Library>";
}

bool TPxFTPLPVSELibrary::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxVSELibraryFTPListItem&>(anItem);
  std::string rest = item.Data();
  item.SetFileName(Fetch(rest));
  // Dropping the text up to '>' keeps the two words of the marker from shifting the size, blocks,
  // date and time that follow.
  Fetch(rest, ">");
  const auto words = Words(rest);
  if (words.size() > 0) item.SetSize(PraxoStrToInt64(words[0], 0));
  if (words.size() > 1) item.SetNumberBlocks(PraxoStrToInt(words[1], 0));
  if (words.size() > 2) item.SetModifiedDate(DateYYMMDD(words[2]));
  if (words.size() > 3) item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(words[3]));
  item.SetItemType(TPxDirItemType::ditDirectory);
  return true;
}

// ---- sublibrary

bool TPxFTPLPVSESubLibrary::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  const std::string* line = FirstLine(listing);
  if (!line || line->size() < 3) return false;
  if (!line->ends_with(" F") && !line->ends_with(" S")) return false;
  const auto words = Words(*line);
  // The count comes first because the fourth and fifth words, the creation date and time, are
  // indexed right after it.
  return words.size() >= 5 && words[3].find('/') != std::string::npos &&
         words[4].find(':') != std::string::npos &&
         (words.back()[0] == 'F' || words.back()[0] == 'S');
}

bool TPxFTPLPVSESubLibrary::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxVSESubLibraryFTPListItem&>(anItem);
  const std::string& data = item.Data();
  // On an empty line size() - 1 would wrap round, and a single character would leave nothing to
  // split.
  if (data.size() <= 1) return false;
  // The dates are read from words 4 and 5 at the least: a shorter line is the word list's
  // index error.
  const TStrings words = WordList(std::string_view(data).substr(0, data.size() - 1));
  item.SetFileName(words[0]);
  // One figure of the line serves both as the size and as the number of records.
  const std::int64_t size = PraxoStrToInt64(words[1], 0);
  item.SetSize(size);
  item.SetNumberRecs(PraxoStrToInt(words[1], 0));
  item.SetNumberBlocks(PraxoStrToInt(words[2], 0));
  item.SetCreationDate(DateYYMMDD(words[3]) + TimeHHMMSS(words[4]));
  const int count = words.Count();
  // The closing F or S was cut off above and is not counted. Five words hold one date and time,
  // which then serve as the modified ones too; seven bring a second pair at indexes 5 and 6; six
  // bring a second date but reuse the creation time.
  item.SetModifiedDate(DateYYMMDD(words[count < 6 ? 3 : 5]) +
                       TimeHHMMSS(words[count < 7 ? 4 : 6]));
  item.SetItemType(TPxDirItemType::ditFile);
  return true;
}

// ---- POWER queues

bool TPxFTPLPVSEPowerQueue::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                         bool details) const {
  (void)sysDescript;
  (void)details;
  const std::string* line = FirstLine(listing);
  if (!line) return false;
  const auto words = Words(*line);
  // The seventh word, the owner, may be absent.
  if (words.size() != 6 && words.size() != 7) return false;
  if (CharsInStr('.', words[0]) != 2) return false;
  for (std::size_t i = 1; i <= 4; ++i)
    if (!IsNumeric(words[i])) return false;
  const char code = words[5][0];
  // Just the first letter of the sixth word is compared, the same one that ParseLineImpl turns
  // into the disposition.
  for (char letter : VSE_PowerQueue_Dispositions)
    if (letter == code) return true;
  return false;
}

bool TPxFTPLPVSEPowerQueue::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxVSEPowerQueueFTPListItem&>(anItem);
  const auto words = Words(item.Data());
  if (words.size() > 0) item.SetFileName(words[0]);
  if (words.size() > 1) {
    const int records = PraxoStrToInt(words[1], 0);
    item.SetSize(records);
    item.SetNumberRecs(records);
  }
  if (words.size() > 4) item.SetVSEPQPriority(PraxoStrToInt(words[4], 0));
  if (words.size() > 5)
    item.SetVSEPQDisposition(DispositionCodeToTPxVSEPQDisposition(words[5][0]));
  if (words.size() > 6) item.SetOwnerName(words[6]);
  item.SetItemType(TPxDirItemType::ditFile);
  // None of the words is a date, so the item has to say that it has none.
  item.SetModifiedAvail(false);
  return true;
}

// ---- VSAM catalog

bool TPxFTPLPVSEVSAMCatalog::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                          bool details) const {
  (void)sysDescript;
  (void)details;
  const std::string* line = FirstLine(listing);
  // The VTOC check wants the same shape, but its letters share none with "EKR", so no line can
  // satisfy both.
  return line && IsCatalogShape(*line, "EKR");
}

bool TPxFTPLPVSEVSAMCatalog::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  // The words are read without counting them: a short line is the word list's index error.
  const TStrings words = WordList(item.Data());
  item.SetFileName(words[0]);
  // The date counts whole days and the time a fraction of a day, so their sum is the full moment.
  item.SetModifiedDate(DateYYMMDD(words[1]) + TimeHHMMSS(words[2]));
  item.SetSize(PraxoStrToInt64(words[3], 0));
  item.SetItemType(TPxDirItemType::ditFile);
  return true;
}

// ---- VTOC

bool TPxFTPLPVSEVTOC::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                   bool details) const {
  (void)sysDescript;
  (void)details;
  const std::string* line = FirstLine(listing);
  return line && IsCatalogShape(*line, "SDVIU");
}

bool TPxFTPLPVSEVTOC::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  // As in the catalog, a line of fewer than three words ends in the word list's index error.
  const TStrings words = WordList(item.Data());
  item.SetFileName(words[0]);
  item.SetModifiedDate(DateYYMMDD(words[1]) + TimeHHMMSS(words[2]));
  item.SetItemType(TPxDirItemType::ditFile);
  // The fourth word of such a line is a number too, but it is not taken as a size.
  item.SetSizeAvail(false);
  return true;
}

}  // namespace Praxo
