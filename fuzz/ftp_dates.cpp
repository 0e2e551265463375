// The FTP date readers: MDTM stamps, MVS and AS/400 dates, listing times and dates. Each gives a
// finite value or the typed conversion error of an impossible date or time.
#include <cmath>

#include "FuzzCommon.h"
#include "Protocols/ftp/PxFTPCommon.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;
using namespace Praxo::PxFTPCommon;

namespace {

template <class F>
void Read(F reader, std::string_view text, const char* name) {
  try {
    PraxoFuzz::Check(std::isfinite(reader(text)), name, text);
  } catch (const EConvertError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view text = PraxoFuzz::AsText(data, size);
  (void)IsMDTMDate(text);
  (void)IsValidTimeStamp(text);
  Read(FTPMDTMToGMTDateTime, text, "FTPMDTMToGMTDateTime");
  Read(MDTMOffset, text, "MDTMOffset");
  Read(MVSDate, text, "MVSDate");
  Read(AS400Date, text, "AS400Date");
  Read(TimeHHMMSS, text, "TimeHHMMSS");
  Read(DateYYMMDD, text, "DateYYMMDD");
  Read(DateMMDDYY, text, "DateMMDDYY");
  Read([](std::string_view t) { return DateStrMonthDDYY(t, "-", true); }, text, "DateStrMonthDDYY");
  Read([](std::string_view t) { return DateDDStrMonthYY(t, "-"); }, text, "DateDDStrMonthYY");
  Read(EPLFDateToGMTDateTime, text, "EPLFDateToGMTDateTime");
  (void)IsMMDDYY(text, "-");
  (void)IsYYYYMMDD(text);
  (void)IsHHMMSS(text, ":");
  return 0;
}
