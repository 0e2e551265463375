// The Time protocol (RFC 868) client over TCP: the time as one unsigned 32-bit count of seconds
// since a base date (1900-01-01 by default).
#pragma once

#include <cstdint>

#include "core/PxTCPClient.h"
#include "rtl/PxDateTime.h"

namespace Praxo {

namespace PxTime {

inline constexpr std::uint16_t TimePort = 37;
inline constexpr std::uint16_t UnixTimePort = 519;
inline constexpr TDateTime TimeBaseDate = 2;          // 1900-01-01
inline constexpr TDateTime UnixTimeBaseDate = 25569;  // 1970-01-01

/// The local date-time of a count from the base date (its integer part), with half the round
/// trip (milliseconds) added in whole seconds; 0 for the count 0. Counts from 1900 with the top
/// bit clear are of the era that begins 2036-02-07 06:28:16 UTC.
TDateTime CardToDateTime(TDateTime baseDate, std::uint32_t card, std::uint32_t roundTripDelay);
/// The count a server sends at the UTC time given as seconds since 1970: whole seconds since the
/// base date's integer part, modulo 2^32.
std::uint32_t DateTimeCardAt(TDateTime baseDate, std::int64_t unixSeconds);
/// The same for now.
std::uint32_t DateTimeCardNow(TDateTime baseDate);
/// Sets the local clock (through the library's clock setter); false when it is refused.
bool SetLocalTime(TDateTime value);

}  // namespace PxTime

/// What the Time clients over TCP and UDP share: the base date, the round-trip delay and the
/// date-time made of the count that GetDateTimeCard reads.
template <class TBase>
class TPxTimeClient : public TBase {
 public:
  TPxTimeClient() { this->SetPort(PxTime::TimePort); }

  TDateTime BaseDate() const { return FBaseDate; }
  void SetBaseDate(TDateTime value) { FBaseDate = value; }
  /// Half the milliseconds the last answer took.
  std::uint32_t RoundTripDelay() const { return FRoundTripDelay; }

  virtual std::uint32_t GetDateTimeCard() = 0;
  std::uint32_t DateTimeCard() { return GetDateTimeCard(); }
  /// The count as a local date-time; 0 for the count 0.
  TDateTime GetDateTime() {
    std::uint32_t card = GetDateTimeCard();
    return PxTime::CardToDateTime(FBaseDate, card, FRoundTripDelay);
  }
  TDateTime DateTime() { return GetDateTime(); }
  /// Sets the local clock to GetDateTime; false for 0 or when the clock may not be set.
  bool SyncTime() {
    TDateTime value = GetDateTime();
    return value != 0 && PxTime::SetLocalTime(value);
  }

 protected:
  TDateTime FBaseDate = PxTime::TimeBaseDate;
  std::uint32_t FRoundTripDelay = 0;
};

class TPxCustomTime : public TPxTimeClient<TPxTCPClientCustom> {
 public:
  TPxCustomTime() = default;

  /// Milliseconds the answer is awaited.
  int Timeout() const { return FTimeout; }
  void SetTimeout(int value) { FTimeout = value; }

  /// Connects, reads the count and disconnects (also when it fails; no answer within Timeout
  /// raises the read time-out).
  std::uint32_t GetDateTimeCard() override;

 protected:
  int FTimeout = 2500;
};

class TPxTime : public TPxCustomTime {
 public:
  TPxTime() = default;
};

}  // namespace Praxo
