/*
 * Ties the handler's life cycle to one socket binding, made by the first open and reset by later
 * ones. Opening runs the base class's part first, then connects if a host is set; closing shuts
 * the socket before the base class's part.
 */
#include "core/PxIOHandlerSocket.h"

#include "core/PxCustomTransparentProxy.h"

namespace Praxo {

TPxIOHandlerSocket::TPxIOHandlerSocket() = default;

TPxIOHandlerSocket::~TPxIOHandlerSocket() {
  if (FBinding) FBinding->CloseSocket();
}

void TPxIOHandlerSocket::SetTransparentProxy(TPxCustomTransparentProxy* value) {
  if (value == FTransparentProxy) return;
  if (FTransparentProxy) FTransparentProxy->RemoveFreeNotification(this);
  FTransparentProxy = value;
  if (FTransparentProxy) FTransparentProxy->FreeNotification(this);
}

void TPxIOHandlerSocket::Notification(TPxBaseComponent* component, TOperation operation) {
  // The proxy is not owned, so the pointer must go when the proxy does, or a later connect would
  // use a dangling one.
  if (operation == TOperation::opRemove && component == FTransparentProxy)
    FTransparentProxy = nullptr;
  TPxIOHandler::Notification(component, operation);
}

void TPxIOHandlerSocket::SetKeepAliveValues(bool enabled, int idleMS, int intervalMS) {
  // Nothing is stored: a call made before a socket is allocated has no effect.
  if (BindingAllocated()) FBinding->SetKeepAliveValues(enabled, idleMS, intervalMS);
}

void TPxIOHandlerSocket::Open() {
  TPxIOHandler::Open();
  if (!FBinding)
    FBinding = std::make_unique<TPxSocketHandle>();
  else
    FBinding->Reset();
  FBinding->SetIPVersion(FIPVersion);
  if (!FHost.empty()) {
    try {
      ConnectClient();
    } catch (...) {
      // A failed connect leaves the handler not open; the binding object stays for the next Open
      // to reset.
      FBinding->CloseSocket();
      FOpened = false;
      throw;
    }
  }
}

void TPxIOHandlerSocket::Close() {
  if (FBinding) FBinding->CloseSocket();
  TPxIOHandler::Close();
}

bool TPxIOHandlerSocket::Connected() {
  // Unread input outlasts a peer close or a lost socket, but counts only while FOpened is set.
  return FOpened && ((BindingAllocated() && !FClosedGracefully) || HasUnreadInput());
}

bool TPxIOHandlerSocket::SourceIsClosed() {
  return !FOpened || !FBinding || FBinding->Stopped();
}

}  // namespace Praxo
