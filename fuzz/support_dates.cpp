// The Internet date readers: mail, news and HTTP dates, cookie dates, zone texts, FTP stamps.
#include <cmath>

#include "FuzzCommon.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using namespace Praxo::PxGlobalProtocols;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  std::string_view text = PraxoFuzz::AsText(data, size);
  // Every reader gives a finite value (0 for text it cannot read).
  PraxoFuzz::Check(std::isfinite(StrInternetToDateTime(text)), "StrInternetToDateTime", text);
  PraxoFuzz::Check(std::isfinite(GMTToLocalDateTime(text)), "GMTToLocalDateTime", text);
  (void)GetGMTOffsetStr(text);
  PraxoFuzz::Check(std::isfinite(GmtOffsetStrToDateTime(text)), "GmtOffsetStrToDateTime", text);
  PraxoFuzz::Check(std::isfinite(CookieStrToLocalDateTime(text)), "CookieStrToLocalDateTime", text);
  (void)StrToDay(text);
  (void)StrToMonth(text);
  try {
    TDateTime stamp = FTPMLSToGMTDateTime(text);
    PraxoFuzz::Check(std::isfinite(stamp), "FTPMLSToGMTDateTime", text);
    (void)FTPMLSToLocalDateTime(text);
    (void)FTPGMTDateTimeToMLS(stamp);
  } catch (const EConvertError&) {
    // documented for a stamp that names an impossible date or time
  }
  return 0;
}
