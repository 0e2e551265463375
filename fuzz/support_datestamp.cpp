// TPxDateTimeStamp read from ISO 8601 and RFC 822 text, then every text form of the result.
#include "FuzzCommon.h"
#include "Protocols/support/PxDateTimeStamp.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

namespace {

void Describe(const TPxDateTimeStamp& stamp, std::string_view text) {
  // Whatever the text, the fields stay in their ranges (carries go into the larger units).
  PraxoFuzz::Check(stamp.Year() != 0, "year 0", text);
  PraxoFuzz::Check(stamp.Day() >= 1 && stamp.Day() <= stamp.DaysInYear(), "day out of range", text);
  PraxoFuzz::Check(stamp.Second() >= 0 && stamp.Second() < 86400, "second out of range", text);
  PraxoFuzz::Check(stamp.Millisecond() >= 0 && stamp.Millisecond() < 1000,
                   "millisecond out of range", text);
  (void)stamp.AsISO8601Calendar();
  (void)stamp.AsISO8601Ordinal();
  (void)stamp.AsISO8601Week();
  (void)stamp.AsRFC822();
  (void)stamp.AsTimeOfDay();
  (void)stamp.TimeZoneAsString();
  (void)stamp.BeatOfDay();
  (void)stamp.DayOfWeekName();
  (void)stamp.MonthName();
  (void)stamp.WeekOfYear();
  try {
    (void)stamp.AsTDateTime();
  } catch (const EConvertError&) {
    // years outside 1 to 9999
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  std::string_view text = PraxoFuzz::AsText(data, size);
  TPxDateTimeStamp stamp;
  try {
    stamp.SetFromISO8601(text);
    Describe(stamp, text);
  } catch (const EConvertError&) {
    // an empty year before the first dash
  }
  stamp.SetFromRFC822(text);
  Describe(stamp, text);
  return 0;
}
