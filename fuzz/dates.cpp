// The Internet date readers: mail, news and HTTP dates, cookie dates, zone texts, FTP stamps.
#include "FuzzCommon.h"
#include "Protocols/PxGlobalProtocolsDates.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using namespace Praxo::PxGlobalProtocols;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  std::string_view text = PraxoFuzz::AsText(data, size);
  (void)StrInternetToDateTime(text);
  (void)GMTToLocalDateTime(text);
  (void)GetGMTOffsetStr(text);
  (void)GmtOffsetStrToDateTime(text);
  (void)CookieStrToLocalDateTime(text);
  (void)StrToDay(text);
  (void)StrToMonth(text);
  try {
    TDateTime stamp = FTPMLSToGMTDateTime(text);
    (void)FTPMLSToLocalDateTime(text);
    (void)FTPGMTDateTimeToMLS(stamp);
  } catch (const EConvertError&) {
    // documented for a stamp that names an impossible date or time
  }
  return 0;
}
