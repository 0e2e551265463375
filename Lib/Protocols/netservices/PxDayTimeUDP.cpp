/*
 * Sends one datagram to prompt the server, then returns the received text.
 */
#include "Protocols/netservices/PxDayTimeUDP.h"

namespace Praxo {

TPxDayTimeUDP::TPxDayTimeUDP() {
  SetPort(PxDayTime::DayTimePort);
}

std::string TPxDayTimeUDP::GetDayTimeStr() {
  SendBuffer(TPxBytes{' '});
  return ReceiveString();
}

}  // namespace Praxo
