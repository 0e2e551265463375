// Connection intercepts: components between a connection and its IO handler that may rewrite
// every buffer sent and received (compression, framing, logging). Intercepts chain: each may
// hand the buffer on to the next one.
#pragma once

#include <functional>

#include "system/PxComponent.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxConnectionIntercept;

using TPxInterceptNotifyEvent = std::function<void(TPxConnectionIntercept* sender)>;
using TPxInterceptStreamEvent =
    std::function<void(TPxConnectionIntercept* sender, TPxBytes& buffer)>;

class TPxConnectionIntercept : public TPxComponent {
 public:
  TPxConnectionIntercept() = default;
  ~TPxConnectionIntercept() override;

  /// The connection this intercept serves (set by Connect, cleared by Disconnect).
  TPxComponent* Connection() const { return FConnection; }
  /// Called when the connection is established: fires OnConnect, then the chained intercept's.
  virtual void Connect(TPxComponent* connection);
  /// Called when the connection ends: the chained intercept's, then OnDisconnect.
  virtual void Disconnect();
  /// Outgoing bytes: fires OnSend, then the chained intercept's Send. May change the buffer.
  virtual void Send(TPxBytes& buffer);
  /// Incoming bytes: the chained intercept's Receive, then OnReceive. May enlarge the buffer or
  /// empty it (nothing for the reader yet, for example while a block is incomplete).
  virtual void Receive(TPxBytes& buffer);
  /// Whether bytes received before still wait to be handed on: an intercept whose output can be
  /// far larger than its input (inflating) hands it on in bounded pieces. The IO handler takes
  /// them with ReceivePending before it reads the source again.
  virtual bool HasPendingReceive() const;
  /// The next piece of what waits (empty when nothing does): the chained intercept's, then
  /// OnReceive.
  virtual void ReceivePending(TPxBytes& buffer);

  /// The next intercept of the chain (not owned).
  TPxConnectionIntercept* Intercept() const { return FIntercept; }
  void SetIntercept(TPxConnectionIntercept* value);

  TPxInterceptNotifyEvent OnConnect;
  TPxInterceptNotifyEvent OnDisconnect;
  TPxInterceptStreamEvent OnSend;
  TPxInterceptStreamEvent OnReceive;

 protected:
  void Notification(TPxBaseComponent* component, TOperation operation) override;

 private:
  TPxComponent* FConnection = nullptr;
  TPxConnectionIntercept* FIntercept = nullptr;
};

}  // namespace Praxo
