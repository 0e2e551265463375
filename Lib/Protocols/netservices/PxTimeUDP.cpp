/*
 * Requests the time with an empty datagram and measures the wait for a big-endian count.
 */
#include "Protocols/netservices/PxTimeUDP.h"

#include <chrono>

namespace Praxo {

std::uint32_t TPxCustomTimeUDP::GetDateTimeCard() {
  SendBuffer(TPxBytes());
  auto start = std::chrono::steady_clock::now();
  TPxBytes answer;
  ReceiveBuffer(answer);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  FRoundTripDelay = static_cast<std::uint32_t>(elapsed.count() / 2);
  // A 0 becomes date 0 in CardToDateTime, so SyncTime returns false without touching the clock.
  if (answer.size() < 4) return 0;
  return (std::uint32_t(answer[0]) << 24) | (std::uint32_t(answer[1]) << 16) |
         (std::uint32_t(answer[2]) << 8) | std::uint32_t(answer[3]);
}

}  // namespace Praxo
