#include "Protocols/services/PxQOTDUDPServer.h"

#include "Protocols/netservices/PxUDPServicePorts.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxQotdUDPServer::TPxQotdUDPServer() {
  SetDefaultPort(PxQOTD::QOTDPort);
}

TPxQotdUDPServer::~TPxQotdUDPServer() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

void TPxQotdUDPServer::DoOnCommandQUOTD(TPxSocketHandle* binding, std::string& quote) {
  if (OnCommandQOTD) OnCommandQOTD(binding, quote);
}

void TPxQotdUDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                 TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  // An ignored source gets no answer, so the application is not asked for one either.
  if (PxUDPServicePorts::IsIgnoredSourcePort(binding->PeerPort())) return;
  std::string quote;
  DoOnCommandQUOTD(binding, quote);
  if (!quote.empty())
    PxUDPServicePorts::AnswerSender(*binding, PraxoTextEncoding_Default()->GetBytes(quote));
}

}  // namespace Praxo
