/*
 * Keeps the address and time-out settings of an outgoing connection and turns them into an open IO
 * handler. The address values rest here until a connect hands them over, while the time-outs also
 * go at once to a handler already present. Connect makes sure a handler exists, passes it the
 * settings, opens it, then lets the base class report the connection.
 */
#include "core/PxTCPClient.h"

#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo {

TPxTCPClientCustom::TPxTCPClientCustom() = default;

TPxTCPClientCustom::~TPxTCPClientCustom() = default;

void TPxTCPClientCustom::SetHost(std::string value) {
  FHost = std::move(value);
}
void TPxTCPClientCustom::SetPort(std::uint16_t value) {
  FPort = value;
}
void TPxTCPClientCustom::SetIPVersion(TPxIPVersion value) {
  FIPVersion = value;
}
void TPxTCPClientCustom::SetBoundIP(std::string value) {
  FBoundIP = std::move(value);
}
void TPxTCPClientCustom::SetBoundPort(std::uint16_t value) {
  FBoundPort = value;
}
void TPxTCPClientCustom::SetBoundPortMin(std::uint16_t value) {
  FBoundPortMin = value;
}
void TPxTCPClientCustom::SetBoundPortMax(std::uint16_t value) {
  FBoundPortMax = value;
}

void TPxTCPClientCustom::SetConnectTimeout(int value) {
  FConnectTimeout = value;
  // A negative value is kept as given but reaches the handler as 0: after SetConnectTimeout(-1),
  // ConnectTimeout() still gives -1.
  if (IOHandler()) IOHandler()->SetConnectTimeout(value < 0 ? 0 : value);
}

void TPxTCPClientCustom::SetReadTimeout(int value) {
  FReadTimeout = value;
  if (IOHandler()) IOHandler()->SetReadTimeout(value);
}

void TPxTCPClientCustom::SetIOHandler(TPxIOHandler* value) {
  TPxTCPConnection::SetIOHandler(value);
  if (value) {
    value->SetReadTimeout(FReadTimeout);
    value->SetConnectTimeout(FConnectTimeout < 0 ? 0 : FConnectTimeout);
  }
}

void TPxTCPClientCustom::SetHandlerSettings() {
  TPxIOHandler* handler = IOHandler();
  handler->SetReadTimeout(FReadTimeout);
  handler->SetConnectTimeout(FConnectTimeout < 0 ? 0 : FConnectTimeout);
  if (TPxIOHandlerSocket* socket = Socket()) {
    socket->SetHost(FHost);
    socket->SetPort(FPort);
    socket->SetIPVersion(FIPVersion);
    socket->SetBoundIP(FBoundIP);
    socket->SetBoundPort(FBoundPort);
    socket->SetBoundPortMin(FBoundPortMin);
    socket->SetBoundPortMax(FBoundPortMax);
  }
}

void TPxTCPClientCustom::Connect() {
  // Connected() looks for a close by the peer, so a handler still open on a dead connection goes
  // on to reconnect instead of raising.
  if (IOHandler() && IOHandler()->Opened() && Connected())
    throw EPxAlreadyConnected(LoadResString(PxResourceStringsCore::RSAlreadyConnected));
  CreateIOHandler();
  // Must follow CreateIOHandler, since Socket() is null without a handler; a handler that is not a
  // socket needs no host.
  if (Socket() && FHost.empty())
    throw EPxHostRequired(LoadResString(PxResourceStringsCore::RSHostRequired));
  SetHandlerSettings();
  IOHandler()->Open();
  DoConnectionStarted();
}

void TPxTCPClientCustom::Connect(std::string host, std::uint16_t port) {
  SetHost(std::move(host));
  SetPort(port);
  Connect();
}

std::string TPxTCPClientCustom::ConnectAndGetAll(IPxTextEncoding encoding) {
  Connect();
  // Made after Connect, so a failed connect skips it; it runs also when AllData raises.
  TPxScopeGuard disconnect([this]() noexcept {
    try {
      Disconnect(false);
    } catch (...) {
      // The data has been read; a failing close does not take it away.
      PxIgnoreException("TPxTCPClientCustom.ConnectAndGetAll");
    }
  });
  return IOHandler()->AllData(std::move(encoding));
}

}  // namespace Praxo
