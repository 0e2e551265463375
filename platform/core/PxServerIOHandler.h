// The server side of an IO handler: how a TCP server accepts connections and what handler each
// accepted connection gets.
#pragma once

#include <memory>

#include "system/PxComponent.h"

namespace Praxo {

class TPxIOHandler;
class TPxSocketHandle;
class TPxThread;

/// The unit of execution that serves one connection of a server. Server IO handlers and contexts
/// only pass it along; the server that made it owns it.
class TPxYarn {
 public:
  TPxYarn() = default;
  virtual ~TPxYarn() = default;
  TPxYarn(const TPxYarn&) = delete;
  TPxYarn& operator=(const TPxYarn&) = delete;
};

/// Base of the IO handlers a TCP server is given. The server calls Init when it starts, Accept on
/// each listener thread for every connection, and Shutdown when it stops (after every connection
/// has ended, so nothing the handler shares with its connections is freed under them).
class TPxServerIOHandler : public TPxComponent {
 public:
  TPxServerIOHandler() = default;
  ~TPxServerIOHandler() override = default;

  /// Called when the server starts; a failure stops the activation.
  virtual void Init() {}
  /// Called when the server has stopped.
  virtual void Shutdown() {}

  /// Waits for a connection on the listening binding and returns the IO handler of the accepted
  /// connection, or nullptr when the listener thread was told to stop while waiting.
  virtual std::unique_ptr<TPxIOHandler> Accept(TPxSocketHandle* listener, TPxThread* listenerThread,
                                               TPxYarn* yarn) = 0;

  /// Whether AcceptPending takes connections. A server whose handler does lets its idle
  /// connection threads wait on the listening bindings themselves, each taking a connection the
  /// moment it arrives, with no hand-over from a listener thread. A handler that changes what
  /// Accept does overrides both.
  virtual bool CanAcceptPending() const { return false; }
  /// Takes a connection already queued on the listening binding, without waiting: the IO handler
  /// of the accepted connection, or nullptr when none is queued (another thread took it first)
  /// or the binding was stopped. Called on any of the server's threads, several at once.
  virtual std::unique_ptr<TPxIOHandler> AcceptPending(TPxSocketHandle* listener, TPxYarn* yarn);

  /// An IO handler for an outgoing connection made on behalf of a connection of the server.
  virtual std::unique_ptr<TPxIOHandler> MakeClientIOHandler(TPxYarn* yarn);
  virtual std::unique_ptr<TPxIOHandler> MakeClientIOHandler();
};

}  // namespace Praxo
