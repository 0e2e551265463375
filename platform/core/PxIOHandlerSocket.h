// The socket IO handler: an IO handler whose source and target is a socket binding, with the
// client connection set-up (address, bound address and port range, time-out, transparent proxy).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/PxIOHandler.h"
#include "core/PxSocketHandle.h"

namespace Praxo {

class TPxCustomTransparentProxy;
class TPxIOHandlerSocket;

using TPxIOHandlerSocketEvent = std::function<void(TPxIOHandlerSocket* sender)>;

class TPxIOHandlerSocket : public TPxIOHandler {
 public:
  TPxIOHandlerSocket();
  ~TPxIOHandlerSocket() override;

  /// The binding (created by Open, kept until the handler goes; nullptr before the first Open).
  TPxSocketHandle* Binding() const { return FBinding.get(); }
  bool BindingAllocated() const { return FBinding && FBinding->HandleAllocated(); }

  /// Where ConnectClient connects (an empty Host: Open only prepares the binding, as a server's
  /// accepted connection needs).
  const std::string& Host() const { return FHost; }
  virtual void SetHost(std::string value) { FHost = std::move(value); }
  std::uint16_t Port() const { return FPort; }
  virtual void SetPort(std::uint16_t value) { FPort = value; }
  TPxIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TPxIPVersion value) { FIPVersion = value; }
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(std::string value) { FBoundIP = std::move(value); }
  std::uint16_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(std::uint16_t value) { FBoundPort = value; }
  std::uint16_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(std::uint16_t value) { FBoundPortMin = value; }
  std::uint16_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(std::uint16_t value) { FBoundPortMax = value; }
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool value) { FUseNagle = value; }
  bool ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(bool value) { FReuseSocket = value; }
  /// The proxy connected through when it is enabled (not owned).
  TPxCustomTransparentProxy* TransparentProxy() const { return FTransparentProxy; }
  void SetTransparentProxy(TPxCustomTransparentProxy* value);

  void SetKeepAliveValues(bool enabled, int idleMS, int intervalMS);

  /// Prepares the binding; connects when a host is set.
  void Open() override;
  /// Closes the socket; from another thread it wakes the thread blocked on it first.
  void Close() override;
  bool Connected() override;
  /// Resolves Host, allocates and (with a bound address or port) binds the socket, connects within
  /// ConnectTimeout, then lets an enabled transparent proxy make the connection to Host.
  virtual void ConnectClient() = 0;

  TPxIOHandlerSocketEvent OnSocketAllocated;
  TPxIOHandlerSocketEvent OnBeforeBind;
  TPxIOHandlerSocketEvent OnAfterBind;

 protected:
  bool SourceIsClosed() override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;
  virtual void DoBeforeBind() {
    if (OnBeforeBind) OnBeforeBind(this);
  }
  virtual void DoAfterBind() {
    if (OnAfterBind) OnAfterBind(this);
  }
  virtual void DoSocketAllocated() {
    if (OnSocketAllocated) OnSocketAllocated(this);
  }

  std::unique_ptr<TPxSocketHandle> FBinding;
  std::string FHost;
  std::uint16_t FPort = 0;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  std::string FBoundIP;
  std::uint16_t FBoundPort = 0;
  std::uint16_t FBoundPortMin = 0;
  std::uint16_t FBoundPortMax = 0;
  bool FUseNagle = true;
  bool FReuseSocket = true;
  TPxCustomTransparentProxy* FTransparentProxy = nullptr;
};

}  // namespace Praxo
