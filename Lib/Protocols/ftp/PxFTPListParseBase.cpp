/*
 * Picks a parser for an FTP directory listing and turns the listing's lines into items of a
 * collection. The registry asks its parsers in registration order, by ident or by letting them
 * inspect the listing. The chosen parser then adds an item per accepted line, stores the raw text
 * in it and fills its fields from that text. The free routines at the end run the package start-up
 * before a lookup, while registering and unregistering go straight to the registry. One lock
 * guards the parser list and is released before parsing begins.
 */
#include "Protocols/ftp/PxFTPListParseBase.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/support/PxStrings.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

// An empty line counts as white too, because the loop then finds nothing to object to.
bool IsWhite(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
}

// Registration happens at start-up, lookups afterwards; the lock keeps a late registration by an
// application from racing a lookup.
std::shared_mutex& RegistryLock() {
  // A function-local static is built on first use, so the lock exists even when a static
  // initialiser elsewhere registers a parser.
  static std::shared_mutex lock;
  return lock;
}

TPxFTPRegParseList& RegistryInstance() {
  // The initialiser runs once, before any caller gets the pointer, so NLST and MLST hold the first
  // two places ahead of whatever registers later.
  static TPxFTPRegParseList* registry = [] {
    static TPxFTPRegParseList instance;
    instance.Add(&PxFTPListParserOf<TPxFTPLPNList>());
    instance.Add(&PxFTPListParserOf<TPxFTPLPMList>());
    return &instance;
  }();
  return *registry;
}

bool IsNameListIdent(std::string_view ident) { return ident == "NLST" || ident == "MLST"; }

}  // namespace

// ---- TPxFTPListBase

TPxFTPListItem* TPxFTPListBase::MakeNewItem(TPxFTPListItems& dir) const { return dir.Add(); }

bool TPxFTPListBase::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)item;
  (void)path;
  return false;
}

std::string TPxFTPListBase::GetIdent() const { return {}; }

// A parser that keeps this version is never chosen by sniffing and can be reached only by its
// ident.
bool TPxFTPListBase::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                  bool details) const {
  (void)listing;
  (void)sysDescript;
  (void)details;
  return false;
}

bool TPxFTPListBase::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (line.empty()) continue;
    // The item joins the collection before its line is parsed, so a line the parser rejects still
    // leaves an item holding its raw text.
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(line);
    ParseLine(*item);
  }
  return true;
}

// ---- header bases

bool TPxFTPListBaseHeader::IsHeader(std::string_view line) const {
  (void)line;
  return false;
}

bool TPxFTPListBaseHeader::IsFooter(std::string_view line) const {
  (void)line;
  return false;
}

bool TPxFTPListBaseHeader::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                        bool details) const {
  (void)sysDescript;
  (void)details;
  for (int i = 0; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (IsWhite(line) || PxFTPCommon::IsLineStr(line)) continue;
    // The first line with content decides alone; a header further down is not looked for.
    return IsHeader(line);
  }
  return false;
}

bool TPxFTPListBaseHeader::ParseListing(const TStrings& listing, TPxFTPListItems& dir) const {
  int i = 0;
  // Headers are skipped only in this leading run. After the first line that is not a header, blank
  // or rule line, text that looks like a header becomes an item.
  while (i < listing.Count() &&
         (IsHeader(listing[i]) || IsWhite(listing[i]) || PxFTPCommon::IsLineStr(listing[i])))
    ++i;
  for (; i < listing.Count(); ++i) {
    const std::string& line = listing[i];
    if (IsWhite(line) || PxFTPCommon::IsLineStr(line) || IsFooter(line)) continue;
    TPxFTPListItem* item = MakeNewItem(dir);
    item->SetData(line);
    ParseLine(*item);
  }
  return true;
}

bool TPxFTPListBaseHeaderOpt::CheckListingAlt(const TStrings& listing,
                                              std::string_view sysDescript, bool details) const {
  (void)listing;
  (void)sysDescript;
  (void)details;
  return false;
}

bool TPxFTPListBaseHeaderOpt::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                           bool details) const {
  // The alternative test also runs for an empty or all-blank listing, since the header test
  // returns false there.
  return TPxFTPListBaseHeader::CheckListing(listing, sysDescript, details) ||
         CheckListingAlt(listing, sysDescript, details);
}

TPxFTPListItem* TPxFTPLineOwnedList::MakeNewItem(TPxFTPListItems& dir) const {
  return dir.Add<TPxOwnerFTPListItem>();
}

// Stricter than TPxDOSAttributes::AddAttribute: "RA" passes, but "ra" and "R-" do not.
bool TPxFTPLPBaseDOS::IsValidAttr(std::string_view text) const {
  if (text.empty()) return false;
  for (char c : text)
    if (c != 'R' && c != 'A' && c != 'S' && c != 'H') return false;
  return true;
}

// ---- NLST

std::string TPxFTPLPNList::GetIdent() const { return "NLST"; }

bool TPxFTPLPNList::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                 bool details) const {
  (void)listing;
  (void)sysDescript;
  // The content is not examined. As NLST is registered first, it wins every sniff for names while
  // it stays registered, and it leaves detailed listings to the parsers after it.
  return !details;
}

bool TPxFTPLPNList::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  // The whole line is the name, with any spaces or directory prefix kept.
  item.SetFileName(item.Data());
  return true;
}

// ---- MLSD / MLST

TPxFTPListItem* TPxFTPLPMList::MakeNewItem(TPxFTPListItems& dir) const {
  return dir.Add<TPxMLSTFTPListItem>();
}

std::string TPxFTPLPMList::GetIdent() const { return "MLST"; }

bool TPxFTPLPMList::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                 bool details) const {
  (void)listing;
  (void)sysDescript;
  (void)details;
  // Sniffing never picks this parser; a caller that knows it has fact lines passes "MLST" to
  // ParseListing instead.
  return false;
}

bool TPxFTPLPMList::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  // The facts need fields that only the MLST item has, so an item of another class is refused
  // before anything in it changes.
  auto* item = dynamic_cast<TPxMLSTFTPListItem*>(&anItem);
  if (!item) return false;
  using namespace PxFTPCommon;
  TStrings facts;
  // For "type=file;size=1024; a.txt" the facts are type and size, and the name is "a.txt".
  const std::string name = ParseFactsMLS(item->Data(), facts, ";", " ");
  item->SetFileName(name);
  item->SetLocalFileName(PxSafeLocalName(item->FileName()));

  const std::string type = facts.Values("type");
  // "OS.unix=symlink" is how proftpd writes a link.
  static constexpr std::string_view types[] = {
      "cdir",         "pdir",        "dir",          "OS.unix=slink", "OS.unix=socket",
      "OS.unix=blk",  "OS.unix=chr", "OS.unix=fifo", "OS.unix=symlink"};
  // Runs parallel to types: entry n here is the kind for text n there, so both must change
  // together. "pdir" at index 1 gives a directory, "OS.unix=symlink" at index 8 a symbolic link.
  static constexpr TPxDirItemType kinds[] = {
      TPxDirItemType::ditDirectory,    TPxDirItemType::ditDirectory, TPxDirItemType::ditDirectory,
      TPxDirItemType::ditSymbolicLink, TPxDirItemType::ditSocket,    TPxDirItemType::ditBlockDev,
      TPxDirItemType::ditCharDev,      TPxDirItemType::ditFIFO,      TPxDirItemType::ditSymbolicLink};
  // Exact texts are tried first, then the prefixes whose tail varies. A type that matches neither
  // is taken as a file.
  const int index = PosInStrArray(type, types, true);
  if (index >= 0)
    item->SetItemType(kinds[index]);
  else if (TextStartsWith(type, "OS.unix=slink:")) {
    item->SetItemType(TPxDirItemType::ditSymbolicLink);
    // In "OS.unix=slink:/pub/a" the colon is at 13, so the target is the text from 14 on,
    // "/pub/a".
    item->SetLinkedItemName(type.substr(type.find(':') + 1));
  } else if (type.starts_with("OS.unix=blk-"))
    item->SetItemType(TPxDirItemType::ditBlockDev);
  else if (type.starts_with("OS.unix=chr-"))
    item->SetItemType(TPxDirItemType::ditCharDev);
  else
    item->SetItemType(TPxDirItemType::ditFile);

  // Tells a missing fact from one that is present with an empty value, which the value alone could
  // not show.
  const auto has = [&](std::string_view fact) { return facts.IndexOfName(fact) >= 0; };
  if (has("modify")) {
    const std::string stamp = facts.Values("modify");
    item->SetModifiedDate(PxGlobalProtocols::FTPMLSToLocalDateTime(stamp));
    item->SetModifiedDateGMT(PxGlobalProtocols::FTPMLSToGMTDateTime(stamp));
    item->SetModifiedAvail(true);
  } else {
    item->SetModifiedAvail(false);
  }
  // Creation and last access have no availability flag; without the fact, a new item keeps its
  // initial 0.
  if (has("create")) {
    const std::string stamp = facts.Values("create");
    item->SetCreationDate(PxGlobalProtocols::FTPMLSToLocalDateTime(stamp));
    item->SetCreationDateGMT(PxGlobalProtocols::FTPMLSToGMTDateTime(stamp));
  }
  if (has("windows.lastaccesstime")) {
    const std::string stamp = facts.Values("windows.lastaccesstime");
    item->SetLastAccessDate(PxGlobalProtocols::FTPMLSToLocalDateTime(stamp));
    item->SetLastAccessDateGMT(PxGlobalProtocols::FTPMLSToGMTDateTime(stamp));
  }
  if (has("size")) {
    item->SetSize(PraxoStrToInt64(facts.Values("size"), 0));
    item->SetSizeAvail(true);
  } else {
    item->SetSizeAvail(false);
    // Relies on the item type set above: "sizd" counts only for a directory, and only when "size"
    // is absent.
    if (item->ItemType() == TPxDirItemType::ditDirectory && has("sizd")) {
      item->SetSize(PraxoStrToInt64(facts.Values("sizd"), 0));
      item->SetSizeAvail(true);
    }
  }
  // "perm" takes precedence; with both facts present, UNIX.mode is not read.
  if (has("perm")) {
    item->SetMLISTPermissions(facts.Values("perm"));
    item->SetPermissionDisplay(facts.Values("perm"));
  } else if (has("UNIX.mode")) {
    const std::string mode = facts.Values("UNIX.mode");
    // A numeric mode is expanded to permission letters with the type letter in front, so a
    // directory's text starts with 'd'. Any other mode is shown as received.
    if (IsNumeric(mode)) {
      char letter = '-';
      switch (item->ItemType()) {
        case TPxDirItemType::ditDirectory: letter = 'd'; break;
        case TPxDirItemType::ditSymbolicLink:
        case TPxDirItemType::ditSymbolicLinkDir: letter = 'l'; break;
        case TPxDirItemType::ditBlockDev: letter = 'b'; break;
        case TPxDirItemType::ditCharDev: letter = 'c'; break;
        case TPxDirItemType::ditFIFO: letter = 'p'; break;
        case TPxDirItemType::ditSocket: letter = 's'; break;
        // Files keep the '-' set above.
        default: break;
      }
      std::string perms;
      ChmodNoToPerms(PraxoStrToInt(mode, 0), perms);
      item->SetPermissionDisplay(letter + perms);
    } else {
      item->SetPermissionDisplay(mode);
    }
  }
  item->SetUniqueID(facts.Values("unique"));
  if (has("win32.ea")) {
    const std::string ea = facts.Values("win32.ea");
    const std::size_t x = ea.find('x');
    std::uint32_t bits = 0;
    if (x != std::string::npos) {
      const std::string_view hex = std::string_view(ea).substr(x + 1);
      // Eight hex digits fill the 32 bits. A longer text may wrap during the loop, but its result
      // is dropped afterwards.
      bool ok = !hex.empty() && hex.size() <= 8;
      for (char c : hex) {
        if (!IsHexDigit(c)) {
          ok = false;
          break;
        }
        // "0x21" gives 2, then 2 * 16 + 1 = 33, which is the read-only bit 0x01 plus the archive
        // bit 0x20.
        bits = bits * 16 + static_cast<std::uint32_t>(PxHexValue(c));
      }
      if (!ok) bits = 0;
    }
    item->Attributes().SetFileAttributes(bits);
    // Records that the fact was there, even when its text gave no usable digits and the bits are
    // 0.
    item->SetAttributesAvail(true);
  }
  return true;
}

// ---- the registry

void TPxFTPRegParseList::Add(TPxFTPListParseClass parser) {
  std::unique_lock lock(RegistryLock());
  // Duplicates are not filtered: a parser added twice is listed twice, and Remove takes out only
  // the first entry.
  FParsers.push_back(parser);
}

void TPxFTPRegParseList::Remove(TPxFTPListParseClass parser) {
  std::unique_lock lock(RegistryLock());
  auto it = std::find(FParsers.begin(), FParsers.end(), parser);
  if (it != FParsers.end()) FParsers.erase(it);
}

std::vector<TPxFTPListParseClass> TPxFTPRegParseList::Parsers() const {
  std::shared_lock lock(RegistryLock());
  // Returns a copy made under the lock, so the caller can walk it while others register.
  return FParsers;
}

void TPxFTPRegParseList::EnumFTPListParsers(TStrings& data) const {
  std::shared_lock lock(RegistryLock());
  data.BeginUpdate();
  // The caller's previous lines are replaced, not added to.
  data.Clear();
  for (TPxFTPListParseClass parser : FParsers) {
    std::string ident = parser->GetIdent();
    if (!IsNameListIdent(ident)) data.Add(ident);
  }
  data.EndUpdate();
}

// The comparison is case-sensitive, and the earliest registered parser wins when two share an
// ident.
TPxFTPListParseClass TPxFTPRegParseList::FindParserByIdent(std::string_view ident) const {
  std::shared_lock lock(RegistryLock());
  for (TPxFTPListParseClass parser : FParsers)
    if (parser->GetIdent() == ident) return parser;
  return nullptr;
}

TPxFTPListParseClass TPxFTPRegParseList::FindParserByListing(const TStrings& listing,
                                                             std::string_view sysDescript,
                                                             bool details) const {
  // Held while the parsers inspect the listing, so a CheckListing override must not call back into
  // the registry: this mutex is not recursive.
  std::shared_lock lock(RegistryLock());
  for (TPxFTPListParseClass parser : FParsers)
    if (parser->CheckListing(listing, sysDescript, details)) return parser;
  return nullptr;
}

bool TPxFTPRegParseList::ParseListing(const TStrings& listing, TPxFTPListItems& dir,
                                      std::string_view formatID) const {
  dir.BeginUpdate();
  // Old items go even when no parser has the ident, which is why that case ends with an empty
  // collection.
  dir.Clear();
  dir.EndUpdate();
  TPxFTPListParseClass parser = FindParserByIdent(formatID);
  // Lives until the return, so the whole parse runs inside this one scope.
  PxFTPCommon::TPxFTPNowScope now;
  return parser ? parser->ParseListing(listing, dir) : true;
}

std::string TPxFTPRegParseList::CheckListing(const TStrings& listing,
                                             std::string_view sysDescript, bool details) const {
  TPxFTPListParseClass parser = FindParserByListing(listing, sysDescript, details);
  return parser ? parser->GetIdent() : std::string();
}

bool TPxFTPRegParseList::CheckListParse(const TStrings& listing, TPxFTPListItems& dir,
                                        std::string& format, std::string_view sysDescript,
                                        bool details) const {
  TPxFTPListParseClass parser = FindParserByListing(listing, sysDescript, details);
  // Here dir and format keep their former contents when no parser accepts, unlike in
  // CheckListParseCapa.
  if (!parser) return false;
  format = parser->GetIdent();
  // Looks the parser up again by ident, so among parsers sharing an ident the first registered one
  // does the parsing.
  return ParseListing(listing, dir, format);
}

bool TPxFTPRegParseList::CheckListParseCapa(const TStrings& listing, TPxFTPListItems& dir,
                                            std::string& format,
                                            TPxFTPListParseClass& parserClass,
                                            std::string_view sysDescript, bool details) const {
  // Outputs are reset first, so a failed sniff leaves an empty format and no items.
  format.clear();
  dir.BeginUpdate();
  dir.Clear();
  dir.EndUpdate();
  // Names need no such check, since NLST takes them. The exception leaves before parserClass is
  // assigned, so the caller's value stays.
  if (details) {
    bool any = false;
    for (TPxFTPListParseClass parser : Parsers())
      if (!IsNameListIdent(parser->GetIdent())) {
        any = true;
        break;
      }
    if (!any) throw EPxFTPListParseError("No FTP list parsers have been registered.");
  }
  // Stored before the test, so the caller sees null when no parser accepts.
  parserClass = FindParserByListing(listing, sysDescript, details);
  if (!parserClass) return false;
  format = parserClass->GetIdent();
  PxFTPCommon::TPxFTPNowScope now;
  return parserClass->ParseListing(listing, dir);
}

// ---- the free routines

namespace PxFTPListParseBase {

TPxFTPRegParseList& Registry() {
  // Start-up comes first so that the parsers it registers are present for the lookup.
  PxProtocolsPackage::Startup();
  return RegistryInstance();
}

// Bypasses Registry() because start-up itself registers parsers, and a registration from there
// would otherwise enter start-up again.
void RegisterFTPListParser(TPxFTPListParseClass parser) { RegistryInstance().Add(parser); }

void UnregisterFTPListParser(TPxFTPListParseClass parser) { RegistryInstance().Remove(parser); }

bool ParseListing(const TStrings& listing, TPxFTPListItems& dir, std::string_view formatID) {
  return Registry().ParseListing(listing, dir, formatID);
}

std::string CheckListing(const TStrings& listing, std::string_view sysDescript, bool details) {
  return Registry().CheckListing(listing, sysDescript, details);
}

bool CheckListParse(const TStrings& listing, TPxFTPListItems& dir, std::string& format,
                    std::string_view sysDescript, bool details) {
  return Registry().CheckListParse(listing, dir, format, sysDescript, details);
}

bool CheckListParseCapa(const TStrings& listing, TPxFTPListItems& dir, std::string& format,
                        TPxFTPListParseClass& parserClass, std::string_view sysDescript,
                        bool details) {
  return Registry().CheckListParseCapa(listing, dir, format, parserClass, sysDescript, details);
}

void EnumFTPListParsers(TStrings& data) { Registry().EnumFTPListParsers(data); }

}  // namespace PxFTPListParseBase

}  // namespace Praxo
