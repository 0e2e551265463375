// The EPLF parser and the name-only parsers chosen by the system text.
#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseCiscoIOS.h"
#include "Protocols/ftp/listing/PxFTPListParseEPLF.h"
#include "Protocols/ftp/listing/PxFTPListParseNCSAForMACOS.h"
#include "system/PxGlobal.h"

namespace Praxo {

// ---- EPLF

bool TPxFTPLPEPLF::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                bool details) const {
  (void)sysDescript;
  (void)details;
  if (listing.Count() == 0) return false;
  const std::string& first = listing[0];
  return first.size() > 2 && first[0] == '+' && first.find('\t') != std::string::npos;
}

bool TPxFTPLPEPLF::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  // The cast is checked, so an item of another class makes the parse fail instead of being written
  // to as the wrong type.
  auto* item = dynamic_cast<TPxAEPLFFTPListItem*>(&anItem);
  if (!item) return false;
  TStrings facts;
  std::string_view data = item->Data();
  // Cuts off the leading "+", then splits the facts at commas up to the tab, with the name after
  // it. "+s512,r,\ta.txt" gives the facts "s512" and "r" and the name "a.txt".
  item->SetFileName(PxFTPCommon::ParseFacts(data.substr(data.empty() ? 0 : 1), facts, ",", "\t"));
  for (int i = 0; i < facts.Count(); ++i) {
    const std::string& fact = facts[i];
    // Facts may come in any order, and one that matches no branch below is ignored, so a server
    // can send kinds this parser does not know.
    if (fact.empty()) continue;
    if (fact == "/")
      item->SetItemType(TPxDirItemType::ditDirectory);
    else if (fact == "r")
      item->SetItemType(TPxDirItemType::ditFile);
    else if (fact.starts_with("up")) {
      // The two letters are dropped, so "up644" is stored as "644".
      item->SetEPLFPermissions(fact.substr(2));
      item->SetPermissionDisplay(fact.substr(2));
    } else if (fact[0] == 'i')
      item->SetUniqueID(fact.substr(1));
    else if (fact[0] == 'm') {
      // One fact fills both dates, the first in local time and the second in GMT.
      item->SetModifiedDate(PxFTPCommon::EPLFDateToLocalDateTime(fact.substr(1)));
      item->SetModifiedDateGMT(PxFTPCommon::EPLFDateToGMTDateTime(fact.substr(1)));
    } else if (fact[0] == 's')
      item->SetSize(PraxoStrToInt64(std::string_view(fact).substr(1), 0));
  }
  return true;
}

// ---- Cisco IOS

bool TPxFTPLPCiscoIOS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                    bool details) const {
  (void)listing;
  (void)details;
  // The listing is not looked at, so the system text decides even when the listing is empty.
  return TextStartsWith(sysDescript, "Cisco IOS ");
}

// ---- NCSA for Mac OS

bool TPxFTPLPNCSAforMACOS::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                        bool details) const {
  (void)listing;
  (void)details;
  // The first text must match exactly, while the second is a prefix whose leading blank is part of
  // the match.
  return sysDescript == "MAC NCSA" || TextStartsWith(sysDescript, " MAC-OS TCP/Connect");
}

bool TPxFTPLPNCSAforMACOS::ParseLineImpl(TPxFTPListItem& item, std::string_view path) const {
  (void)path;
  std::string_view data = item.Data();
  // The final slash is the only sign of a folder and is not part of the name: "Apps/" becomes the
  // directory "Apps". The test for empty data must come first, since back() needs at least one
  // character.
  if (!data.empty() && (data.back() == '/' || data.back() == '\\')) {
    item.SetItemType(TPxDirItemType::ditDirectory);
    item.SetFileName(data.substr(0, data.size() - 1));
  } else {
    item.SetItemType(TPxDirItemType::ditFile);
    item.SetFileName(data);
  }
  return true;
}

}  // namespace Praxo
