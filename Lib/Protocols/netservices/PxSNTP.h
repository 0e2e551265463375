// The Simple Network Time Protocol client (RFC 4330): the server's time, the round-trip delay and
// the local clock's offset, and setting the local clock from them.
#pragma once

#include <cstdint>

#include "core/PxUDPClient.h"
#include "rtl/PxDateTime.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// The 48-byte NTP packet, fields in wire order (each multi-byte field big-endian on the wire).
struct TNTPGram {
  std::uint8_t Head1 = 0;  // leap indicator (2 bits), version (3 bits), mode (3 bits)
  std::uint8_t Head2 = 0;  // stratum
  std::uint8_t Head3 = 0;  // poll interval
  std::uint8_t Head4 = 0;  // precision
  std::uint32_t RootDelay = 0;
  std::uint32_t RootDispersion = 0;
  std::uint32_t RefID = 0;
  std::uint32_t Ref1 = 0, Ref2 = 0;    // reference time stamp: seconds, fraction
  std::uint32_t Org1 = 0, Org2 = 0;    // originate time stamp
  std::uint32_t Rcv1 = 0, Rcv2 = 0;    // receive time stamp
  std::uint32_t Xmit1 = 0, Xmit2 = 0;  // transmit time stamp

  static constexpr std::size_t Size = 48;
  TPxBytes ToBytes() const;
  /// The fields of the first 48 bytes (which must be there).
  static TNTPGram FromBytes(const TPxBytes& bytes);
};

class TPxSNTP : public TPxUDPClient {
 public:
  TPxSNTP();

  /// A local date-time as an NTP time stamp: seconds since 1900-01-01 UTC (from 2036-02-07 on,
  /// counted from then, as RFC 4330 has it) and the fraction in units of 2^-32 s.
  static void DateTimeToNTP(TDateTime value, std::uint32_t& seconds, std::uint32_t& fraction);
  /// An NTP time stamp as a local date-time, to the millisecond. Seconds with the top bit clear
  /// are of the era that begins 2036-02-07 06:28:16 UTC, the others of the era from 1900.
  static TDateTime NTPToDateTime(std::uint32_t seconds, std::uint32_t fraction);

  /// Whether an answer is unusable: leap indicator 3 (clock not synchronized), no receive or no
  /// transmit time, or, with CheckStratum, stratum 0 or above 15.
  bool Disregard(const TNTPGram& packet) const;

  /// Asks the server; the server's transmit time, or 0 without a usable answer within
  /// ReceiveTimeout. Only an answer from Host:Port in server or broadcast mode that carries the
  /// request's time stamp as its originate time counts.
  TDateTime GetDateTime();
  TDateTime DateTime() { return GetDateTime(); }
  /// GetDateTime, then the local clock set to the time the answer arrived plus the offset
  /// (RFC 4330, 5); false without an answer or when the clock may not be set.
  bool SyncTime();
  /// The local clock's offset from the server's in the last exchange (days).
  TDateTime GetAdjustmentTime() const { return FLocalClockOffset; }
  TDateTime AdjustmentTime() const { return GetAdjustmentTime(); }
  /// The round-trip delay of the last exchange without the server's own time (days).
  TDateTime RoundTripDelay() const { return FRoundTripDelay; }
  bool CheckStratum() const { return FCheckStratum; }
  void SetCheckStratum(bool value) { FCheckStratum = value; }

 protected:
  TDateTime FDestinationTimestamp = 0;
  TDateTime FLocalClockOffset = 0;
  TDateTime FOriginateTimestamp = 0;
  TDateTime FReceiveTimestamp = 0;
  TDateTime FRoundTripDelay = 0;
  TDateTime FTransmitTimestamp = 0;
  bool FCheckStratum = true;
};

}  // namespace Praxo
