#include "core/PxSimpleServer.h"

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
  bool accepted =
      socket->Binding()->Accept(FListenHandle, timeout < 0 ? PxTimeoutInfinite : timeout);
  EndListen();
  if (!accepted) {
    socket->Close();
    if (FAbort) return false;
    throw EPxAcceptTimeout(LoadResString(PxResourceStringsCore::RSAcceptTimeout));
  }
  socket->AfterAccept();
  DoConnectionStarted();
  return true;
}

void TPxSimpleServer::Abort() {
  FAbort = true;
  FListenHandle.Wake();
}

void TPxSimpleServer::EndListen() {
  FListenHandle.CloseSocket();
  FListening = false;
}

}  // namespace Praxo
