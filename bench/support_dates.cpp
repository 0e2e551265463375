// Internet dates read per second, for the three HTTP forms (RFC 1123, RFC 850, asctime).
// bench/support_dates_parsedate_tz.py times Python's email.utils.parsedate_tz on the same dates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "rtl/PxDateTime.h"

namespace {

using namespace Praxo;

// Indexed by DayOfWeek, which counts from Sunday as 1; the empty entry fills index 0.
const char* const kLongDays[] = {"",          "Sunday",   "Monday", "Tuesday",
                                 "Wednesday", "Thursday", "Friday", "Saturday"};

// The same 1024 instants from 1970 to 2100 as the Python script (one 64-bit LCG).
std::vector<std::string> MakeDates(int form) {
  const std::uint64_t lo = 0, hi = 4133980799;  // 1970-01-01 to 2100-12-31 23:59:59
  std::uint64_t x = 20261226;
  std::vector<std::string> dates;
  for (int i = 0; i < 1024; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    // The added 1 makes both ends reachable. The largest value, 4133980799, is past the signed
    // 32-bit range but below 2^32, so the cast loses nothing.
    auto t = static_cast<std::uint32_t>(lo + (x >> 11) % (hi - lo + 1));
    TDateTime v = PxGlobalProtocols::UnixDateTimeToDateTime(t);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(v, y, mo, d, h, mi, s, ms);
    int wd = DayOfWeek(v);
    char buf[64];
    // The formats take at most three characters through these pointers, so full names would be cut
    // to their short form. The full day name of form 1 comes from kLongDays instead.
    const char* day = PxGlobalProtocols::wdays[wd].data();
    const char* mon = PxGlobalProtocols::monthnames[mo].data();
    // For 784111777 the forms give "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37
    // GMT" and "Sun Nov  6 08:49:37 1994". Form 1 drops the century, so 1994 and 2094 both print
    // 94, and the last form names no zone.
    if (form == 0)
      std::snprintf(buf, sizeof buf, "%.3s, %02d %.3s %d %02d:%02d:%02d GMT", day, d, mon, y, h, mi,
                    s);
    else if (form == 1)
      std::snprintf(buf, sizeof buf, "%s, %02d-%.3s-%02d %02d:%02d:%02d GMT", kLongDays[wd], d, mon,
                    y % 100, h, mi, s);
    else
      std::snprintf(buf, sizeof buf, "%.3s %.3s %2d %02d:%02d:%02d %d", day, mon, d, h, mi, s, y);
    dates.push_back(buf);
  }
  return dates;
}

void BM_StrInternetToDateTime(benchmark::State& state) {
  auto dates = MakeDates(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps from 1023 to 0 and relies on MakeDates returning exactly 1024 strings.
    benchmark::DoNotOptimize(PxGlobalProtocols::StrInternetToDateTime(dates[i++ & 1023]));
  }
  state.SetItemsProcessed(state.iterations());
  // The first date as label shows in the result row which form was read.
  state.SetLabel(dates[0]);
}

// Date, zone and the conversion to local time.
void BM_GMTToLocalDateTime(benchmark::State& state) {
  auto dates = MakeDates(static_cast<int>(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PxGlobalProtocols::GMTToLocalDateTime(dates[i++ & 1023]));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(dates[0]);
}

void BM_CookieStrToLocalDateTime(benchmark::State& state) {
  // Only form 0 is read here, so this benchmark is registered without an argument.
  auto dates = MakeDates(0);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PxGlobalProtocols::CookieStrToLocalDateTime(dates[i++ & 1023]));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// DenseRange includes both ends, giving one run each for forms 0, 1 and 2; MakeDates treats
// anything but 0 and 1 as asctime.
BENCHMARK(BM_StrInternetToDateTime)->DenseRange(0, 2)->ArgName("form");
BENCHMARK(BM_GMTToLocalDateTime)->DenseRange(0, 2)->ArgName("form");
BENCHMARK(BM_CookieStrToLocalDateTime);

BENCHMARK_MAIN();
