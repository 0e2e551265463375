/*
 * Listener threads enter at DoUDPRead, which parses into a message on its own stack, so datagrams
 * handled at the same time share no parse state.
 */
#include "Protocols/netservices/PxSysLogServer.h"

namespace Praxo {

TPxSyslogServer::TPxSyslogServer() {
  SetDefaultPort(PxSysLogMessage::SyslogPort);
}

TPxSyslogServer::~TPxSyslogServer() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

void TPxSyslogServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  TPxSysLogMessage message;
  // The sender's address also becomes the host name when the header cannot be parsed.
  message.ReadFromBytes(data, binding->PeerIP());
  DoSyslogEvent(message, *binding);
}

void TPxSyslogServer::DoSyslogEvent(TPxSysLogMessage& message, TPxSocketHandle& binding) {
  if (OnSyslog) OnSyslog(this, message, binding);
}

}  // namespace Praxo
