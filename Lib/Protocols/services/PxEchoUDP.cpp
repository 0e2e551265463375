/*
 * Times one datagram out and one back; the clock starts before Connect, so connecting counts too.
 */
#include "Protocols/services/PxEchoUDP.h"

#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxEchoUDP::TPxEchoUDP() {
  SetPort(PxEcho::EchoPort);
}

std::string TPxEchoUDP::Echo(std::string_view text) {
  const std::uint64_t start = Ticks64();
  Connect();  // only the server's datagrams count as its answer
  SendBuffer(PraxoTextEncoding_8Bit()->GetBytes(text));
  std::string answer = ReceiveString(PxTimeoutDefault, PraxoTextEncoding_8Bit());
  // Reached without an answer as well: EchoTime then holds roughly the timeout waited.
  FEchoTime = static_cast<std::uint32_t>(GetElapsedTicks(start));
  return answer;
}

}  // namespace Praxo
