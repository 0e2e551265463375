// The UDP server: a listener thread per binding hands each datagram to DoUDPRead.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <typeinfo>
#include <vector>

#include "core/PxThread.h"
#include "core/PxUDPBase.h"

namespace Praxo {

class TPxUDPServer;

/// The thread that serves one binding of a UDP server.
class TPxUDPListenerThread : public TPxThread {
 public:
  TPxUDPListenerThread(TPxUDPServer* server, TPxSocketHandle* binding);
  ~TPxUDPListenerThread() override;

  TPxUDPServer* Server() const { return FServer; }
  TPxSocketHandle* Binding() const { return FBinding; }
  /// Also wakes the wait for the next datagram.
  void Terminate() override;

 protected:
  void Run() override;
  bool HandleRunException(const std::exception& error) override;

 private:
  TPxUDPServer* FServer;
  TPxSocketHandle* FBinding;
  TPxBytes FBuffer;
};

/// Each binding ("0.0.0.0" and "::" on DefaultPort when none is set) gets a listener thread; each
/// datagram goes to DoUDPRead(thread, data, binding) on it, with the binding's peer address and
/// port set to the datagram's sender, so that an answer goes out through binding.SendTo. Unless
/// ThreadedEvent is set, DoUDPRead runs through the synchronizer.
class TPxUDPServer : public TPxUDPBase {
 public:
  TPxUDPServer();
  ~TPxUDPServer() override;

  bool Active() const { return FActive; }
  void SetActive(bool value);
  TPxSocketHandles& Bindings() { return FBindings; }
  std::uint16_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(std::uint16_t value) { FDefaultPort = value; }
  bool ThreadedEvent() const { return FThreadedEvent; }
  void SetThreadedEvent(bool value) { FThreadedEvent = value; }

  /// The first binding (the one a server that answers through one socket uses).
  TPxSocketHandle* GetBinding() override;
  void CloseBinding() override;

  std::function<void(TPxUDPListenerThread* thread, const TPxBytes& data, TPxSocketHandle* binding)>
      OnUDPRead;
  std::function<void(TPxUDPListenerThread* thread, TPxSocketHandle* binding,
                     const std::exception& error)>
      OnUDPException;

 protected:
  friend class TPxUDPListenerThread;
  /// Stops the server from a destructor: a derived class whose hooks must run at stop calls it
  /// from its own destructor, while its members still exist. A failing stop goes to the
  /// ignored-exception handler. Debug builds abort when a derived server is still running once
  /// a base destructor is reached.
  void StopOnDestroy() noexcept;
  virtual void Startup();
  virtual void Shutdown();
  virtual void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                         TPxSocketHandle* binding);
  virtual void DoOnUDPException(TPxUDPListenerThread* thread, TPxSocketHandle* binding,
                                const std::exception& error);

 private:
  std::atomic<bool> FActive{false};
  const std::type_info* FActivatedAs = nullptr;  ///< the class that activated the server
  TPxSocketHandles FBindings;
  std::vector<TPxSocketHandle*> FDefaultBindings;
  std::uint16_t FDefaultPort = 0;
  bool FThreadedEvent = false;
  std::vector<std::unique_ptr<TPxUDPListenerThread>> FListeners;
};

}  // namespace Praxo
