// Helpers of the FTP tests: a set FTP clock, listings from text, items by name.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/PxFTPList.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"

namespace PxFTPTest {

/// Sets the FTP clock to a fixed local time for the scope.
class ScopedFTPClock {
 public:
  explicit ScopedFTPClock(Praxo::TDateTime now) {
    Praxo::PxFTPCommon::PxSetFTPClock([now] { return now; });
  }
  ~ScopedFTPClock() { Praxo::PxFTPCommon::PxSetFTPClock(nullptr); }
  ScopedFTPClock(const ScopedFTPClock&) = delete;
  ScopedFTPClock& operator=(const ScopedFTPClock&) = delete;
};

inline Praxo::TStrings LinesOf(std::string_view text) {
  Praxo::TStrings lines;
  lines.SetText(text);
  return lines;
}

inline std::string Stamp(Praxo::TDateTime value) {
  return Praxo::FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value);
}

}  // namespace PxFTPTest
