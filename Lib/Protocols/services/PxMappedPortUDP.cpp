#include "Protocols/services/PxMappedPortUDP.h"

#include "core/PxUDPClient.h"
#include "system/PxException.h"

namespace Praxo {

TPxMappedPortUDP::TPxMappedPortUDP() {
  SetDefaultPort(53);
  SetBufferSize(MaxDatagram);
  // Each datagram waits for its answer on the listener thread itself, never under the lock of
  // the synchronizer.
  SetThreadedEvent(true);
}

TPxMappedPortUDP::~TPxMappedPortUDP() {
  StopOnDestroy();  // the listener threads use this object's DoUDPRead
}

void TPxMappedPortUDP::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                 TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  if (OnRequest) OnRequest(this);
  TPxUDPClient client;
  client.SetHost(FMappedHost);
  client.SetPort(FMappedPort);
  client.SetIPVersion(binding->IPVersion());
  client.SetBufferSize(MaxDatagram);
  client.SetReceiveTimeout(FAnswerTimeout);
  TPxBytes answer;
  try {
    // A connected socket takes datagrams from the target alone: an answer from elsewhere is
    // not taken for the target's.
    client.Connect();
    client.SendBuffer(data);
    client.ReceiveBuffer(answer);
  } catch (const EPxSocketError&) {
    return;  // the target refused (ICMP port unreachable) or cannot be reached: no answer
  }
  if (!answer.empty())
    binding->SendTo(binding->PeerIP(), binding->PeerPort(), answer, binding->IPVersion());
}

}  // namespace Praxo
