#include "Protocols/netservices/PxTimeUDPServer.h"

#include "Protocols/netservices/PxUDPServicePorts.h"

namespace Praxo {

TPxCustomTimeUDPServer::TPxCustomTimeUDPServer() {
  SetDefaultPort(PxTime::TimePort);
}

TPxCustomTimeUDPServer::~TPxCustomTimeUDPServer() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

void TPxCustomTimeUDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                       TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  std::uint32_t card = PxTime::DateTimeCardNow(FBaseDate);
  PxUDPServicePorts::AnswerSender(
      *binding, {static_cast<std::uint8_t>(card >> 24), static_cast<std::uint8_t>(card >> 16),
                 static_cast<std::uint8_t>(card >> 8), static_cast<std::uint8_t>(card)});
}

TPxTimeUDPServer::~TPxTimeUDPServer() {
  StopOnDestroy();  // stopped as the class it was started as
}

}  // namespace Praxo
