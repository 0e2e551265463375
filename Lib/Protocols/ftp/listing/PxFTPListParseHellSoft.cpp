/*
 * Narrows the NetWare parser's entry lines to those that begin with d, D or - and carry seven
 * valid rights letters.
 */
#include "Protocols/ftp/listing/PxFTPListParseHellSoft.h"

#include "Protocols/ftp/PxFTPCommon.h"

namespace Praxo {

using namespace PxFTPCommon;

bool TPxFTPLPHellSoft::IsEntryLine(std::string_view line) const {
  if (line.empty() || std::string_view("dD-").find(line[0]) == std::string_view::npos)
    return false;
  // Only the first twelve characters are searched, so text further right, such as the name, cannot
  // pass for rights.
  const std::string rights = ExtractNovellPerms(line.substr(0, 12));
  return rights.size() == 7 && IsValidNovellPermissionStr(rights);
}

bool TPxFTPLPHellSoft::CheckListing(const TStrings& listing, std::string_view sysDescript,
                                    bool details) const {
  return TPxFTPLPNovellNetware::CheckListing(listing, sysDescript, details);
}

}  // namespace Praxo
