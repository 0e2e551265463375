// Helpers of the date tests: a time-zone guard and readable date-time values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "rtl/PxDateTime.h"

namespace PxDatesTest {

// Sets TZ for the test process and restores the previous value when it goes.
class TzGuard {
 public:
  explicit TzGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TzGuard() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  std::optional<std::string> FOld;
};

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
