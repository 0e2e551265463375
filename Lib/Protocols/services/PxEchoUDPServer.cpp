/*
 * Hands each datagram's bytes, unchanged, back through the binding it arrived on.
 */
#include "Protocols/services/PxEchoUDPServer.h"

#include "Protocols/netservices/PxUDPServicePorts.h"

namespace Praxo {

TPxEchoUDPServer::TPxEchoUDPServer() {
  SetDefaultPort(PxEcho::EchoPort);
}

TPxEchoUDPServer::~TPxEchoUDPServer() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

void TPxEchoUDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                 TPxSocketHandle* binding) {
  // The inherited handling runs first, so it is finished before the answer goes out.
  TPxUDPServer::DoUDPRead(thread, data, binding);
  PxUDPServicePorts::AnswerSender(*binding, data);
}

}  // namespace Praxo
