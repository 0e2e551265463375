// A directory listing from a server, with its SYST text (the input's first line): sniffed by the
// registry and parsed by every registered parser. Only the typed conversion error of an
// impossible date, and the word list's index error of the formats that read their words without
// counting them, may leave a parse; no local name may hold a path delimiter or NUL.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

namespace {

void CheckItems(const TPxFTPListItems& dir) {
  for (int i = 0; i < dir.Count(); ++i) {
    const std::string& local = dir.Items(i)->LocalFileName();
    PraxoFuzz::Check(local.find_first_of(std::string("/\\\0", 3)) == std::string::npos,
                     "local name is not one path component", local);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view text = PraxoFuzz::AsText(data, size);
  const std::size_t newline = text.find('\n');
  const std::string_view syst = text.substr(0, newline);
  TStrings listing;
  if (newline != std::string_view::npos) listing.SetText(text.substr(newline + 1));
  for (bool details : {true, false}) {
    TPxFTPListItems dir;
    std::string format;
    TPxFTPListParseClass parser = nullptr;
    try {
      PxFTPListParseBase::CheckListParseCapa(listing, dir, format, parser, syst, details);
    } catch (const EConvertError&) {
      // an impossible date or time in a line
    } catch (const EListError&) {
      // a line shorter than the words its format reads
    }
    CheckItems(dir);
  }
  for (TPxFTPListParseClass parser : PxFTPListParseBase::Registry().Parsers()) {
    TPxFTPListItems dir;
    try {
      parser->ParseListing(listing, dir);
    } catch (const EConvertError&) {
    } catch (const EListError&) {
    }
    CheckItems(dir);
  }
  return 0;
}
