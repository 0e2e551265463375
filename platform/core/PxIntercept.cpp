/*
 * Passes connection events and data buffers along a chain of intercepts linked by FIntercept.
 * Outgoing data meets this intercept's event before the next one's, and incoming data the reverse.
 * With A chained to B, Send runs A then B and Receive runs B then A, so A gets back what B has
 * already undone.
 */
#include "core/PxIntercept.h"

namespace Praxo {

TPxConnectionIntercept::~TPxConnectionIntercept() = default;

void TPxConnectionIntercept::Connect(TPxComponent* connection) {
  FConnection = connection;
  if (OnConnect) OnConnect(this);
  if (FIntercept) FIntercept->Connect(connection);
}

void TPxConnectionIntercept::Disconnect() {
  if (FIntercept) FIntercept->Disconnect();
  if (OnDisconnect) OnDisconnect(this);
  // Cleared last, so that OnDisconnect handlers can still ask for Connection().
  FConnection = nullptr;
}

void TPxConnectionIntercept::Send(TPxBytes& buffer) {
  if (OnSend) OnSend(this, buffer);
  if (FIntercept) FIntercept->Send(buffer);
}

void TPxConnectionIntercept::Receive(TPxBytes& buffer) {
  if (FIntercept) FIntercept->Receive(buffer);
  if (OnReceive) OnReceive(this, buffer);
}

bool TPxConnectionIntercept::HasPendingReceive() const {
  return FIntercept && FIntercept->HasPendingReceive();
}

void TPxConnectionIntercept::ReceivePending(TPxBytes& buffer) {
  // Bytes the caller left in the buffer must not reach OnReceive as a new piece.
  buffer.clear();
  if (FIntercept && FIntercept->HasPendingReceive()) FIntercept->ReceivePending(buffer);
  if (!buffer.empty() && OnReceive) OnReceive(this, buffer);
}

void TPxConnectionIntercept::SetIntercept(TPxConnectionIntercept* value) {
  // Chaining an intercept to itself would make each forwarded call recurse without end.
  if (value == FIntercept || value == this) return;
  if (FIntercept) FIntercept->RemoveFreeNotification(this);
  FIntercept = value;
  if (FIntercept) FIntercept->FreeNotification(this);
}

void TPxConnectionIntercept::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) {
    // The chain does not own its links, so a component being removed is forgotten here before its
    // pointer dangles.
    if (component == FIntercept) FIntercept = nullptr;
    if (component == FConnection) FConnection = nullptr;
  }
  TPxComponent::Notification(component, operation);
}

}  // namespace Praxo
