/*
 * Runs a UDP server with one listener thread for each socket that Startup could bind. A listener
 * waits for a datagram, receives it, stores the sender in the binding and calls DoUDPRead,
 * directly or through the synchronizer. An exception in a pass goes to HandleRunException, which
 * reports it to the server and keeps the thread serving. Listeners hold plain pointers to the
 * server and its bindings, so Shutdown waits for the threads before it closes the sockets.
 */
#include "core/PxUDPServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "system/PxException.h"

namespace Praxo {

// TPxUDPListenerThread

TPxUDPListenerThread::TPxUDPListenerThread(TPxUDPServer* server, TPxSocketHandle* binding)
    : TPxThread(true), FServer(server), FBinding(binding) {}

TPxUDPListenerThread::~TPxUDPListenerThread() {
  StopOnDestroy();
}

void TPxUDPListenerThread::Terminate() {
  // The flag is set before the wake, so that Run finds Terminated() true once its wait ends.
  TPxThread::Terminate();
  FBinding->Wake();
}

void TPxUDPListenerThread::Run() {
  if (!FBinding->Select(PxTimeoutInfinite) || Terminated()) {
    if (FBinding->Stopped()) Terminate();
    return;
  }
  // The last pass cut the buffer to its datagram, so the full size is restored: 8192, then 20,
  // then 8192 again.
  FBuffer.resize(static_cast<std::size_t>(FServer->BufferSize()));
  std::string peerIP;
  std::uint16_t peerPort = 0;
  TPxIPVersion peerVersion = FBinding->IPVersion();
  std::size_t count = FBinding->ReceiveFrom(FBuffer, peerIP, peerPort, peerVersion);
  FBuffer.resize(count);
  // The answer of DoUDPRead goes to the datagram's sender through the binding.
  FBinding->SetPeerIP(peerIP);
  FBinding->SetPeerPort(peerPort);
  if (FServer->ThreadedEvent()) {
    FServer->DoUDPRead(this, FBuffer, FBinding);
  } else {
    Synchronize([this] { FServer->DoUDPRead(this, FBuffer, FBinding); });
  }
}

bool TPxUDPListenerThread::HandleRunException(const std::exception& error) {
  if (Terminated()) return false;
  // A datagram that fails in its handler (or an ICMP error queued on the socket) does not stop
  // the binding from serving the next one.
  try {
    FServer->DoOnUDPException(this, FBinding, error);
  } catch (...) {
    PxIgnoreException("TPxUDPServer.OnUDPException");
  }
  // A socket that keeps failing must not turn the loop into a busy one.
  if (dynamic_cast<const EPxSocketError*>(&error) != nullptr) return SleepFor(10);
  return true;
}

// TPxUDPServer

TPxUDPServer::TPxUDPServer() = default;

TPxUDPServer::~TPxUDPServer() {
  StopOnDestroy();
}

void TPxUDPServer::StopOnDestroy() noexcept {
  detail::PxStopServerOnDestroy(*this, FActivatedAs, "TPxUDPServer.StopOnDestroy");
}

void TPxUDPServer::SetActive(bool value) {
  if (value == FActive.load()) return;
  if (value) {
    // Recorded while the object is whole: inside a destructor, typeid(*this) names the class being
    // destroyed and no longer the derived one.
    FActivatedAs = &typeid(*this);
    Startup();
  } else {
    Shutdown();
  }
}

TPxSocketHandle* TPxUDPServer::GetBinding() {
  if (FBindings.Count() == 0) return TPxUDPBase::GetBinding();
  return &FBindings[0];
}

void TPxUDPServer::CloseBinding() {
  SetActive(false);
}

void TPxUDPServer::Startup() {
  if (FBindings.Count() == 0) {
    TPxSocketHandle& v4 = FBindings.Add();
    v4.SetIP("0.0.0.0");
    v4.SetIPVersion(TPxIPVersion::Id_IPv4);
    v4.SetPort(FDefaultPort);
    TPxSocketHandle& v6 = FBindings.Add();
    v6.SetIP("::");
    v6.SetIPVersion(TPxIPVersion::Id_IPv6);
    v6.SetPort(FDefaultPort);
    FDefaultBindings = {&v4, &v6};
  }
  std::vector<TPxSocketHandle*> bound;
  try {
    for (std::size_t i = 0; i < FBindings.Count(); ++i) {
      TPxSocketHandle& binding = FBindings[i];
      bool isDefault = std::find(FDefaultBindings.begin(), FDefaultBindings.end(), &binding) !=
                       FDefaultBindings.end();
      if (binding.Port() == 0) binding.SetPort(FDefaultPort);
      // With DefaultPort 0 the IPv6 default takes the port of the first bound binding, so that
      // both families share one number: if that binding reports 40000, IPv6 asks for 40000 as
      // well.
      if (isDefault && binding.IPVersion() == TPxIPVersion::Id_IPv6 && FDefaultPort == 0 &&
          !bound.empty()) {
        binding.SetPort(bound.front()->Port());
      }
      try {
        binding.AllocateSocket(SOCK_DGRAM);
        if (FBroadcastEnabled) binding.SetBroadcastEnabled(true);
        binding.Bind();
      } catch (const EPxSocketError&) {
        binding.CloseSocket();
        // Only the IPv6 default may fail, and only when another binding is already bound, so a
        // host without IPv6 still serves IPv4. Other failures end the startup.
        if (!(isDefault && binding.IPVersion() == TPxIPVersion::Id_IPv6 && !bound.empty())) throw;
        continue;
      }
      bound.push_back(&binding);
    }
    // Threads start after the binding loop, so a bind failure ends the startup before a listener
    // has read anything.
    for (TPxSocketHandle* binding : bound) {
      FListeners.push_back(std::make_unique<TPxUDPListenerThread>(this, binding));
      FListeners.back()->Start();
    }
  } catch (...) {
    Shutdown();
    throw;
  }
  // Set last: a listener started above can already be at work while Active() still gives false.
  FActive = true;
}

void TPxUDPServer::Shutdown() {
  // All listeners are told to stop before the first wait, so they wind down together instead of
  // one after the other.
  for (auto& listener : FListeners) listener->Terminate();
  for (auto& listener : FListeners) listener->WaitFor();
  FListeners.clear();
  for (std::size_t i = 0; i < FBindings.Count(); ++i) FBindings[i].CloseSocket();
  FActive = false;
}

void TPxUDPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                             TPxSocketHandle* binding) {
  if (OnUDPRead) OnUDPRead(thread, data, binding);
}

void TPxUDPServer::DoOnUDPException(TPxUDPListenerThread* thread, TPxSocketHandle* binding,
                                    const std::exception& error) {
  if (OnUDPException) OnUDPException(thread, binding, error);
}

}  // namespace Praxo
