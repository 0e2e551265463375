// A one-connection listener that is itself the connection: it binds (an address and a port or a
// port range), listens, accepts one connection within a time-out and then serves it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxSimpleServer : public TPxTCPConnection {
 public:
  TPxSimpleServer();
  ~TPxSimpleServer() override;

  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(std::string value) { FBoundIP = std::move(value); }
  std::uint16_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(std::uint16_t value) { FBoundPort = value; }
  std::uint16_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(std::uint16_t value) { FBoundPortMin = value; }
  std::uint16_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(std::uint16_t value) { FBoundPortMax = value; }
  TPxIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TPxIPVersion value) { FIPVersion = value; }
  /// When set, Listen takes a connection from this address alone: one from anywhere else is
  /// closed at once and the wait goes on (within the same time-out).
  const std::string& AllowedPeerIP() const { return FAllowedPeerIP; }
  void SetAllowedPeerIP(std::string value) { FAllowedPeerIP = std::move(value); }
  /// The default time-out of Listen in milliseconds (PxTimeoutInfinite: no limit).
  int ListenTimeout() const { return FListenTimeout; }
  void SetListenTimeout(int value) { FListenTimeout = value; }

  /// Binds and listens; afterwards Binding() holds the real address and port.
  void BeginListen();
  /// Accepts one connection (BeginListen first when needed) within timeout ms (PxTimeoutDefault:
  /// ListenTimeout; PxTimeoutInfinite: no limit), then closes the listener. Raises
  /// EPxAcceptTimeout on time-out; returns false when Abort stopped it.
  bool Listen(int timeout = PxTimeoutDefault);
  /// Stops a Listen running in another thread (and the next one).
  void Abort();
  bool Aborted() const { return FAbort; }
  /// Closes the listening socket.
  void EndListen();
  bool Listening() const { return FListening; }

  /// The listening socket (usable in a socket-list wait).
  TPxSocketHandle& Binding() { return FListenHandle; }

 private:
  std::string FBoundIP;
  std::string FAllowedPeerIP;
  std::uint16_t FBoundPort = 0;
  std::uint16_t FBoundPortMin = 0;
  std::uint16_t FBoundPortMax = 0;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  int FListenTimeout = 60000;
  TPxSocketHandle FListenHandle;
  std::atomic<bool> FAbort{false};
  bool FListening = false;
};

}  // namespace Praxo
