#include "Protocols/netservices/PxSNTP.h"

#include <time.h>

#include <chrono>
#include <cmath>

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

constexpr double TwoTo32 = 4294967296.0;
constexpr TDateTime NTPBaseDate = 2;  // 1900-01-01
constexpr double SecsFrom1900To1970 = 2208988800.0;

void Put32(TPxBytes& out, std::size_t at, std::uint32_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 24);
  out[at + 1] = static_cast<std::uint8_t>(value >> 16);
  out[at + 2] = static_cast<std::uint8_t>(value >> 8);
  out[at + 3] = static_cast<std::uint8_t>(value);
}

std::uint32_t Get32(const TPxBytes& in, std::size_t at) {
  return (std::uint32_t(in[at]) << 24) | (std::uint32_t(in[at + 1]) << 16) |
         (std::uint32_t(in[at + 2]) << 8) | std::uint32_t(in[at + 3]);
}

}  // namespace

TPxBytes TNTPGram::ToBytes() const {
  TPxBytes out(Size);
  out[0] = Head1;
  out[1] = Head2;
  out[2] = Head3;
  out[3] = Head4;
  const std::uint32_t words[] = {RootDelay, RootDispersion, RefID, Ref1, Ref2, Org1,
                                 Org2,      Rcv1,           Rcv2,  Xmit1, Xmit2};
  for (std::size_t i = 0; i < 11; ++i) Put32(out, 4 + 4 * i, words[i]);
  return out;
}

TNTPGram TNTPGram::FromBytes(const TPxBytes& bytes) {
  TNTPGram p;
  p.Head1 = bytes[0];
  p.Head2 = bytes[1];
  p.Head3 = bytes[2];
  p.Head4 = bytes[3];
  std::uint32_t* words[] = {&p.RootDelay, &p.RootDispersion, &p.RefID, &p.Ref1,
                            &p.Ref2,      &p.Org1,           &p.Org2,  &p.Rcv1,
                            &p.Rcv2,      &p.Xmit1,          &p.Xmit2};
  for (std::size_t i = 0; i < 11; ++i) *words[i] = Get32(bytes, 4 + 4 * i);
  return p;
}

TPxSNTP::TPxSNTP() {
  SetPort(123);
}

void TPxSNTP::DateTimeToNTP(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction) {
  double x = (LocalTimeToUTCTime(value) - NTPBaseDate) * SecsPerDay;
  if (!(x >= 0)) x = 0;  // before 1900 (or not a number): the earliest time stamp
  double whole = std::floor(x);
  double frac = std::floor((x - whole) * TwoTo32);
  if (frac >= TwoTo32) frac -= TwoTo32;
  // The era from 2036-02-07 counts from 0 again.
  seconds = static_cast<std::uint32_t>(std::fmod(whole, TwoTo32));
  fraction = static_cast<std::uint32_t>(frac);
}

namespace {

// Seconds since 1900-01-01 UTC of a time stamp, its era taken into account (RFC 4330, 3: the
// seconds with the top bit clear count from 2036-02-07 06:28:16 UTC).
double NTPSeconds(std::uint32_t seconds, double fraction) {
  double total = seconds;
  if ((seconds & 0x80000000u) == 0) total += TwoTo32;
  return total + fraction;
}

// The clock now, in seconds since 1900-01-01 UTC to the microsecond: the exchange is timed at
// this precision, so that the delay of a fast link is not lost to whole milliseconds.
double ClockNTPSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + SecsFrom1900To1970 + now.tv_nsec / 1e9;
}

}  // namespace

TDateTime TPxSNTP::NTPToDateTime(std::uint32_t seconds, std::uint32_t fraction) {
  double milliseconds = std::floor(fraction / TwoTo32 * 1000.0);
  return UTCTimeToLocalTime(NTPSeconds(seconds, milliseconds / 1000.0) / SecsPerDay + NTPBaseDate);
}

bool TPxSNTP::Disregard(const TNTPGram& packet) const {
  if (packet.Head1 > 191) return true;  // leap indicator 3: the server's clock is not synchronized
  // A server that leaves its receive or transmit time at zero has not stamped the answer: the
  // offset computed from it would be that of 1900 (or 2036).
  if (packet.Rcv1 == 0 && packet.Rcv2 == 0) return true;
  if (packet.Xmit1 == 0 && packet.Xmit2 == 0) return true;
  return FCheckStratum && (packet.Head2 == 0 || packet.Head2 > 15);
}

TDateTime TPxSNTP::GetDateTime() {
  TNTPGram request;
  request.Head1 = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
  double originate = ClockNTPSeconds();
  double whole = std::floor(originate);
  request.Xmit1 = static_cast<std::uint32_t>(std::fmod(whole, TwoTo32));
  request.Xmit2 = static_cast<std::uint32_t>(std::floor((originate - whole) * TwoTo32));

  // Only the server may answer: the binding is connected to it.
  Connect();
  try {
    SendBuffer(request.ToBytes());
  } catch (const EPxSocketError& error) {
    if (error.IsConnectionRefused()) return 0;
    throw;
  }
  using Clock = std::chrono::steady_clock;
  const int timeout = ReceiveTimeout();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
  TNTPGram answer;
  for (;;) {
    int wait = PxTimeoutInfinite;
    if (timeout >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() < 0) return 0;
      wait = static_cast<int>(left.count());
    }
    TPxBytes buffer;
    try {
      ReceiveBuffer(buffer, wait);  // nothing in time leaves it empty; the deadline ends the loop
    } catch (const EPxSocketError& error) {
      if (error.IsConnectionRefused()) return 0;  // nothing listens on the server's port
      throw;
    }
    if (buffer.size() < TNTPGram::Size) continue;
    answer = TNTPGram::FromBytes(buffer);
    // A server (4) or broadcast (5) answer to this very request; anything else is no answer.
    int mode = answer.Head1 & 7;
    if ((mode == 4 || mode == 5) && answer.Org1 == request.Xmit1 && answer.Org2 == request.Xmit2)
      break;
  }
  double destination = ClockNTPSeconds();
  // The arrival as a date-time from the very clock reading the offset is computed with, so that
  // the clock set from the two is the server's time at the arrival.
  FDestinationTimestamp = UTCTimeToLocalTime(destination / SecsPerDay + NTPBaseDate);
  FOriginateTimestamp = NTPToDateTime(answer.Org1, answer.Org2);
  FReceiveTimestamp = NTPToDateTime(answer.Rcv1, answer.Rcv2);
  FTransmitTimestamp = NTPToDateTime(answer.Xmit1, answer.Xmit2);
  double receive = NTPSeconds(answer.Rcv1, answer.Rcv2 / TwoTo32);
  double transmit = NTPSeconds(answer.Xmit1, answer.Xmit2 / TwoTo32);
  FRoundTripDelay = ((destination - originate) - (transmit - receive)) / SecsPerDay;
  FLocalClockOffset = ((receive - originate) + (transmit - destination)) / 2 / SecsPerDay;
  return Disregard(answer) ? 0 : FTransmitTimestamp;
}

bool TPxSNTP::SyncTime() {
  if (GetDateTime() == 0) return false;
  // RFC 4330, 5: the clock at the answer's arrival (T4) corrected by the offset. The round-trip
  // delay is no part of it: the offset already halves the time on the way.
  return PxGlobalProtocols::PraxoSetLocalTime(FDestinationTimestamp + FLocalClockOffset);
}

}  // namespace Praxo
