// What UDP clients and servers share: the datagram binding, sending and receiving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/PxSocketHandle.h"
#include "system/PxComponent.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// Time-out arguments are milliseconds, PxTimeoutDefault (the component's ReceiveTimeout) or
/// PxTimeoutInfinite.
class TPxUDPBase : public TPxComponent {
 public:
  TPxUDPBase();
  ~TPxUDPBase() override;

  const std::string& Host() const { return FHost; }
  virtual void SetHost(std::string value) { FHost = std::move(value); }
  std::uint16_t Port() const { return FPort; }
  virtual void SetPort(std::uint16_t value) { FPort = value; }
  TPxIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TPxIPVersion value);
  /// Milliseconds a receive waits by default (finite, so that a lost datagram ends the wait).
  int ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int value) { FReceiveTimeout = value; }
  /// The largest datagram received whole; longer ones are cut to it.
  int BufferSize() const { return FBufferSize; }
  void SetBufferSize(int value) { FBufferSize = value > 0 ? value : 1; }
  bool BroadcastEnabled() const { return FBroadcastEnabled; }
  void SetBroadcastEnabled(bool value);

  /// The binding datagrams go out and come in through, made on first use.
  TPxSocketHandle& Binding() { return *GetBinding(); }
  virtual TPxSocketHandle* GetBinding();
  virtual void CloseBinding();

  /// Sends one datagram to the host (a name or address) and port.
  void SendBuffer(const std::string& host, std::uint16_t port, TPxIPVersion ipVersion,
                  const TPxBytes& buffer);
  void SendBuffer(const std::string& host, std::uint16_t port, const TPxBytes& buffer);

  /// Receives one datagram into buffer (resized to what arrived) within the time-out and gives
  /// its sender; 0 when nothing arrived in time. A connected binding whose peer answered with
  /// "port unreachable" raises EPxSocketError with IsConnectionRefused().
  int ReceiveBuffer(TPxBytes& buffer, std::string& peerIP, std::uint16_t& peerPort,
                    TPxIPVersion& peerIPVersion, int timeOut = PxTimeoutDefault);
  int ReceiveBuffer(TPxBytes& buffer, std::string& peerIP, std::uint16_t& peerPort,
                    int timeOut = PxTimeoutDefault);
  int ReceiveBuffer(TPxBytes& buffer, int timeOut = PxTimeoutDefault);
  /// One datagram as text (8-bit unless an encoding is given); empty on time-out.
  std::string ReceiveString(int timeOut = PxTimeoutDefault, IPxTextEncoding encoding = nullptr);

 protected:
  /// Waits until the binding is readable; false on time-out.
  bool WaitReadable(int timeOut);
  /// Makes the binding: a datagram socket of IPVersion, bound to BoundIP/BoundPort when set.
  virtual void OpenBinding(TPxSocketHandle& binding);
  std::string ResolveHost(const std::string& host, TPxIPVersion ipVersion) const;

  std::unique_ptr<TPxSocketHandle> FBinding;
  std::string FHost;
  std::uint16_t FPort = 0;
  TPxIPVersion FIPVersion;
  int FReceiveTimeout = 5000;
  int FBufferSize = 8192;
  bool FBroadcastEnabled = false;
};

}  // namespace Praxo
