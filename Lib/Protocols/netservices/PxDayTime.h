// The DayTime protocol (RFC 867) client over TCP: the server's time of day as one line of text.
#pragma once

#include <string>

#include "core/PxTCPClient.h"

namespace Praxo {

namespace PxDayTime {

inline constexpr std::uint16_t DayTimePort = 13;
/// What a DayTime client keeps of an answer: the protocol's answer is one short line.
inline constexpr std::size_t MaxAnswerLength = 16384;
/// The server's text of the current local time: "dddd, mmmm dd, yyyy hh:nn:ss".
std::string DayTimeText();

}  // namespace PxDayTime

class TPxDayTime : public TPxTCPClientCustom {
 public:
  TPxDayTime();

  /// Connects, reads what the server sends until it closes (at most MaxAnswerLength bytes) and
  /// gives it trimmed.
  std::string GetDayTimeStr();
  std::string DayTimeStr() { return GetDayTimeStr(); }
};

}  // namespace Praxo
