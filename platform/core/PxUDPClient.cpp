/*
 * Sends datagrams to Host and Port, over a connected socket or by naming the peer each time.
 * FConnected chooses the way. It must match the socket in use, so Connect sets it last and
 * CloseBinding clears it.
 */
#include "core/PxUDPClient.h"

#include <sys/socket.h>

#include "core/PxExceptionCore.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxUDPClient::TPxUDPClient() = default;

TPxUDPClient::~TPxUDPClient() = default;

void TPxUDPClient::OpenBinding(TPxSocketHandle& binding) {
  TPxUDPBase::OpenBinding(binding);
  // Either setting alone causes a bind: port 5000 with an empty address binds too.
  if (!FBoundIP.empty() || FBoundPort != 0) {
    binding.SetIP(FBoundIP);
    binding.SetPort(FBoundPort);
    binding.Bind();
  }
}

void TPxUDPClient::CloseBinding() {
  TPxUDPBase::CloseBinding();
  FConnected = false;
}

void TPxUDPClient::Connect() {
  TPxSocketHandle* binding = GetBinding();
  binding->SetPeerIP(ResolveHost(FHost, FIPVersion));
  binding->SetPeerPort(FPort);
  binding->Connect();
  FConnected = true;
}

void TPxUDPClient::Disconnect() {
  CloseBinding();
}

void TPxUDPClient::SendBuffer(const TPxBytes& buffer) {
  if (FConnected) {
    // One datagram, an empty one included: a datagram is never sent in parts.
    long sent = GetBinding()->Send(buffer.data(), buffer.size());
    // A negative result carries the error number negated: -111 raises error 111.
    if (sent < 0) PxRaiseSocketError(static_cast<int>(-sent));
  } else {
    TPxUDPBase::SendBuffer(FHost, FPort, FIPVersion, buffer);
  }
}

void TPxUDPClient::Send(const std::string& text, IPxTextEncoding encoding) {
  if (!encoding) encoding = PraxoTextEncoding_UTF8();
  SendBuffer(encoding->GetBytes(text));
}

}  // namespace Praxo
