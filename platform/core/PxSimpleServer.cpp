/*
 * Takes one TCP connection and then acts as that connection. Listen opens the listener unless
 * BeginListen already has, accepts into its own IO handler's binding, then closes the listener.
 * Abort sets FAbort, which is never cleared here, and wakes the wait.
 */
#include "core/PxSimpleServer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxResString.h"

namespace Praxo {


TPxSimpleServer::TPxSimpleServer() = default;

TPxSimpleServer::~TPxSimpleServer() {
  FListenHandle.CloseSocket();
}

void TPxSimpleServer::BeginListen() {
  if (FListening) return;
  // The family must be set before AllocateSocket, which creates the socket from it.
  FListenHandle.SetIPVersion(FIPVersion);
  FListenHandle.AllocateSocket(SOCK_STREAM);
  FListenHandle.SetIP(FBoundIP);
  FListenHandle.SetPort(FBoundPort);
  FListenHandle.SetBoundPortMin(FBoundPortMin);
  FListenHandle.SetBoundPortMax(FBoundPortMax);
  try {
    FListenHandle.Bind();
    FListenHandle.Listen(1);
  } catch (...) {
    FListenHandle.CloseSocket();
    throw;
  }
  // AllocateSocket clears the handle's stopped state, so an Abort made before it has to be
  // signalled again.
  if (FAbort) FListenHandle.Wake();
  FListening = true;
}

bool TPxSimpleServer::Listen(int timeout) {
  if (FAbort) return false;
  BeginListen();
  if (timeout == PxTimeoutDefault) timeout = FListenTimeout;
  CreateIOHandler();
  TPxIOHandlerSocket* socket = Socket();
  if (!socket)
    throw EPxIOHandlerPropInvalid(LoadResString(PxResourceStringsCore::RSIOHandlerPropInvalid));
  socket->SetHost({});
  socket->SetIPVersion(FIPVersion);
  socket->Open();
  // One deadline covers all peers: with 5000 ms, a stranger dropped after 2000 leaves about 3000.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  bool accepted = false;
  for (;;) {
    int wait = PxTimeoutInfinite;
    if (timeout >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now())
                            .count();
      // Clamped at 0 because Accept takes a negative wait as no limit.
      wait = static_cast<int>(std::max<std::int64_t>(left, 0));
    }
    accepted = socket->Binding()->Accept(FListenHandle, wait);
    if (!accepted || FAllowedPeerIP.empty() || TPxSocketHandle::SameAddress(socket->Binding()->PeerIP(), FAllowedPeerIP))
      break;
    // A connection from a peer other than the expected one: dropped, the wait goes on.
    socket->Binding()->CloseSocket();
  }
  EndListen();
  if (!accepted) {
    socket->Close();
    // Accept returns false for a wake and a time-out alike; FAbort tells them apart.
    if (FAbort) return false;
    throw EPxAcceptTimeout(LoadResString(PxResourceStringsCore::RSAcceptTimeout));
  }
  socket->AfterAccept();
  DoConnectionStarted();
  return true;
}

void TPxSimpleServer::Abort() {
  // Set before the wake, so the woken Listen returns false instead of raising.
  FAbort = true;
  FListenHandle.Wake();
}

void TPxSimpleServer::EndListen() {
  FListenHandle.CloseSocket();
  FListening = false;
}

}  // namespace Praxo
