// Helpers of the date tests: a time-zone guard and readable date-time values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "PxTestEnv.h"
#include "rtl/PxDateTime.h"

namespace PxDatesTest {

using TzGuard = PxTest::ScopedTimeZone;

// "yyyy-mm-dd hh:nn:ss.zzz" of a value, or "0" for 0 (the readers' "cannot read").
inline std::string Show(Praxo::TDateTime value) {
  if (value == 0) return "0";
  return Praxo::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
}

// Milliseconds since 1970-01-01 of a value read as UTC.
inline std::int64_t UnixMSecs(Praxo::TDateTime value) {
  return std::llround((value - 25569.0) * 86400000.0);
}

}  // namespace PxDatesTest
