// MLSD and MLST fact lines: split into facts and a name, the name decoded by its charset fact,
// and read into a list item.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view text = PraxoFuzz::AsText(data, size);
  TStrings facts;
  const std::string name = PxFTPCommon::ParseFacts(text, facts, ";", " ");
  PraxoFuzz::Check(name.size() <= text.size(), "name longer than the line", text);
  (void)PxFTPCommon::ParseFactsMLS(text, facts, ";", " ");
  TStrings listing;
  listing.SetText(text);
  TPxFTPListItems dir;
  try {
    PxFTPListParseBase::ParseListing(listing, dir, "MLST");
  } catch (const EConvertError&) {
    // a modify, create or access stamp naming an impossible date
  }
  for (int i = 0; i < dir.Count(); ++i)
    PraxoFuzz::Check(dir.Items(i)->LocalFileName().find('/') == std::string::npos,
                     "local name with a path delimiter", dir.Items(i)->LocalFileName());
  return 0;
}
