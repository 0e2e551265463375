/*
 * Answers a datagram with the local time, " -" and the zone text, through the binding it arrived
 * on.
 */
#include "Protocols/netservices/PxDayTimeUDPServer.h"

#include "Protocols/netservices/PxUDPServicePorts.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxDayTimeUDPServer::TPxDayTimeUDPServer() {
  SetDefaultPort(PxDayTime::DayTimePort);
}

TPxDayTimeUDPServer::~TPxDayTimeUDPServer() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

void TPxDayTimeUDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                    TPxSocketHandle* binding) {
  // The datagram's content goes to the base class only; the answer does not depend on it.
  TPxUDPServer::DoUDPRead(thread, data, binding);
  PxUDPServicePorts::AnswerSender(
      *binding, PraxoTextEncoding_8Bit()->GetBytes(PxDayTime::DayTimeText() + " -" + FTimeZone));
}

}  // namespace Praxo
