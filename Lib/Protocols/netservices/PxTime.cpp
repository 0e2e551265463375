#include "Protocols/netservices/PxTime.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "core/PxIOHandler.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace PxTime {

TDateTime CardToDateTime(TDateTime baseDate, std::uint32_t card, std::uint32_t roundTripDelay) {
  if (card == 0) return 0;
  double seconds = static_cast<double>(card) + roundTripDelay / 1000;
  // Counts from 1900 run out on 2036-02-07 and start again: with the top bit clear they are of
  // that era (as NTP time stamps, RFC 4330 section 3), not of the years before 1968.
  if (std::trunc(baseDate) == TimeBaseDate && (card & 0x80000000u) == 0) seconds += 4294967296.0;
  return UTCTimeToLocalTime(std::trunc(baseDate) + seconds / SecsPerDay);
}

std::uint32_t DateTimeCardAt(TDateTime baseDate, std::int64_t unixSeconds) {
  std::int64_t baseSeconds =
      (static_cast<std::int64_t>(std::trunc(baseDate)) - UnixDateDelta) * SecsPerDay;
  return static_cast<std::uint32_t>(unixSeconds - baseSeconds);
}

std::uint32_t DateTimeCardNow(TDateTime baseDate) {
  return DateTimeCardAt(baseDate, static_cast<std::int64_t>(std::time(nullptr)));
}

bool SetLocalTime(TDateTime value) {
  return PxGlobalProtocols::PraxoSetLocalTime(value);
}

}  // namespace PxTime

std::uint32_t TPxCustomTime::GetDateTimeCard() {
  Connect();
  TPxScopeGuard disconnect([this] {
    try {
      Disconnect(false);
    } catch (...) {
      // Closing after a failed read: the read's own error is the one the caller gets.
    }
  });
  IOHandler()->SetReadTimeout(FTimeout);
  auto start = std::chrono::steady_clock::now();
  std::uint32_t card = IOHandler()->ReadUInt32();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  FRoundTripDelay = static_cast<std::uint32_t>(elapsed.count() / 2);
  return card;
}

}  // namespace Praxo
