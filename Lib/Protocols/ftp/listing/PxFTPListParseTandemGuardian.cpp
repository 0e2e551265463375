/*
 * Parses Tandem Guardian listings, one file per line under a fixed row of column titles. IsHeader
 * recognises that row, and ParseLineImpl consumes an entry's columns from left to right, so the
 * order of its reads is the order of the columns.
 */
#include "Protocols/ftp/listing/PxFTPListParseTandemGuardian.h"

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/listing/PxFTPListParseWords.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxFTPCommon;
using PxFTPListWords::NextWord;

bool TPxFTPLPTandemGuardian::IsHeader(std::string_view line) const {
  const std::vector<std::string> titles = {"File", "Code",  "EOF", "Last",
                                           "Modification", "Owner", "RWEP"};
  // The titles must match in number, order and case; only the spacing between them may vary.
  return PxFTPListWords::Words(line) == titles;
}

bool TPxFTPLPTandemGuardian::ParseLineImpl(TPxFTPListItem& anItem, std::string_view path) const {
  (void)path;
  auto& item = static_cast<TPxTandemGuardianFTPListItem&>(anItem);
  const std::string data = PraxoTrim(item.Data());
  std::string_view rest = data;
  item.SetItemType(TPxDirItemType::ditFile);
  item.SetFileName(NextWord(rest));
  const std::int64_t code = PraxoStrToInt64(NextWord(rest), 0);
  // A code that doesn't fit 32 unsigned bits is stored as 0 rather than truncated.
  item.SetCode(code < 0 || code > UINT32_MAX ? 0 : static_cast<std::uint32_t>(code));
  item.SetSize(PraxoStrToInt64(NextWord(rest), 0));
  std::string date = NextWord(rest);
  // Each Fetch shortens date: "27-Aug-02" yields 27, then "Aug", and leaves "02" for the year.
  const int day = PraxoStrToInt(Fetch(date, "-"), 1);
  const int month = PxGlobalProtocols::StrToMonth(Fetch(date, "-"));
  const int year = Y2Year(PraxoStrToInt(date, 1989));
  item.SetModifiedDate(EncodeDate(year, month, day));
  item.SetModifiedDate(item.ModifiedDate() + TimeHHMMSS(NextWord(rest)));
  std::string owner = PxFTPListWords::TrimLeft(rest);
  item.SetGroupName(Fetch(owner, ","));
  // This view is taken only after Fetch has changed owner. From 155,106 "nnnn" the group is 155,
  // the owner 106 and the permissions nnnn.
  std::string_view ownerRest = owner;
  item.SetOwnerName(NextWord(ownerRest));
  item.SetPermissions(PxGlobalProtocols::UnquotedStr(PraxoTrim(ownerRest)));
  item.SetPermissionDisplay("\"" + item.Permissions() + "\"");
  return true;
}

}  // namespace Praxo
