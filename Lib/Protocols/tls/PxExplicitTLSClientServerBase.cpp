#include "Protocols/tls/PxExplicitTLSClientServerBase.h"

#include "Protocols/tls/PxResourceStringsOpenSSL.h"
#include "Protocols/tls/PxSSL.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {

namespace {

constexpr const char* RSTLSSSLIOHandlerRequired = "SSL IOHandler is required for this setting";
constexpr const char* RSTLSSSLCanNotSetWhileConnected =
    "This value can not be set while the client is connected.";
constexpr const char* RSTLSSLSSLNotAvailable = "SSL is not available on this server.";
constexpr const char* RSTLSSLSSLCmdFailed = "Start SSL negotiation command failed.";
constexpr const char* RSTLSSLSSLHandshakeFailed = "SSL negotiation failed.";
constexpr const char* RSTLSSLCanNotSetWhileActive =
    "This value can not be set while the server is active.";

// The port a component moves to for a new setting, or the port itself when it is the
// application's own (none of the protocol's three).
std::uint16_t MovedPort(std::uint16_t port, TPxUseTLS value, std::uint16_t regular,
                        std::uint16_t implicit, std::uint16_t explicitPort) {
  switch (value) {
    case TPxUseTLS::utUseImplicitTLS:
      if (port == regular || port == explicitPort) return implicit;
      break;
    case TPxUseTLS::utUseExplicitTLS:
      if (port == regular || port == implicit) return explicitPort != 0 ? explicitPort : regular;
      break;
    case TPxUseTLS::utNoTLSSupport:
    case TPxUseTLS::utUseRequireTLS:
      if (port == implicit || port == explicitPort) return regular;
      break;
  }
  return port;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Client

TPxExplicitTLSClient::TPxExplicitTLSClient() = default;
TPxExplicitTLSClient::~TPxExplicitTLSClient() = default;

void TPxExplicitTLSClient::SetUseTLS(TPxUseTLS value) {
  if (Connected()) throw EPxTLSClientCanNotSetWhileConnected(RSTLSSSLCanNotSetWhileConnected);
  if (GetIsLoading()) {
    FUseTLS = value;
    return;
  }
  if (value == FUseTLS) return;
  if (value != TPxUseTLS::utNoTLSSupport) CheckIfCanUseTLS();
  std::uint16_t port =
      MovedPort(Port(), value, FRegularProtPort, FImplicitTLSProtPort, FExplicitTLSProtPort);
  if (port != Port()) SetPort(port);
  FUseTLS = value;
}

void TPxExplicitTLSClient::CheckIfCanUseTLS() {
  if (!dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler()))
    throw EPxTLSClientSSLIOHandlerRequred(RSTLSSSLIOHandlerRequired);
}

void TPxExplicitTLSClient::SetIOHandler(TPxIOHandler* value) {
  TPxTCPClientCustom::SetIOHandler(value);
  if (!dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler()) &&
      FUseTLS != TPxUseTLS::utNoTLSSupport)
    SetUseTLS(TPxUseTLS::utNoTLSSupport);
}

void TPxExplicitTLSClient::Loaded() {
  TPxTCPClientCustom::Loaded();
  if (!dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler())) SetUseTLS(TPxUseTLS::utNoTLSSupport);
}

void TPxExplicitTLSClient::Connect() {
  if (auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler()))
    tls->SetPassThrough(FUseTLS != TPxUseTLS::utUseImplicitTLS);
  TPxTCPClientCustom::Connect();
}

void TPxExplicitTLSClient::TLSHandshake() {
  auto* tls = dynamic_cast<TPxSSLIOHandlerSocketBase*>(IOHandler());
  if (!tls) return;
  if (tls->HasUnreadInput()) {
    // The server (or someone on the path) sent more after accepting the start-TLS command: those
    // bytes came in the clear and would be read as if protected. The handshake fails whatever
    // the events say, and the connection goes.
    FHandshakeError = std::make_exception_ptr(EPxTLSClearTextBeforeHandshake(
        LoadResString(PxResourceStringsOpenSSL::RSOSSLClearTextBeforeHandshake)));
    TLSHandShakeFailed();
  }
  try {
    tls->SetPassThrough(false);
  } catch (...) {
    FHandshakeError = std::current_exception();
    ProcessTLSHandShakeFailed();
    // The application chose to go on in the clear.
    FHandshakeError = nullptr;
  }
}

void TPxExplicitTLSClient::DoOnTLSNotAvailable() {
  bool vContinue = true;
  if (OnTLSNotAvailable) OnTLSNotAvailable(this, vContinue);
  if (!vContinue) TLSNotAvailable();
}

void TPxExplicitTLSClient::DoOnTLSNegCmdFailed() {
  bool vContinue = false;
  if (OnTLSNegCmdFailed) OnTLSNegCmdFailed(this, vContinue);
  if (!vContinue) TLSNegCmdFailed();
}

void TPxExplicitTLSClient::DoOnTLSHandShakeFailed() {
  bool vContinue = false;
  if (OnTLSHandShakeFailed) OnTLSHandShakeFailed(this, vContinue);
  if (!vContinue) TLSHandShakeFailed();
}

void TPxExplicitTLSClient::ProcessTLSNotAvail() {
  if (FUseTLS == TPxUseTLS::utUseRequireTLS) TLSNotAvailable();
  DoOnTLSNotAvailable();
}

void TPxExplicitTLSClient::ProcessTLSNegCmdFailed() {
  if (FUseTLS == TPxUseTLS::utUseRequireTLS) TLSNegCmdFailed();
  DoOnTLSNegCmdFailed();
}

void TPxExplicitTLSClient::ProcessTLSHandShakeFailed() {
  if (FUseTLS == TPxUseTLS::utUseRequireTLS) TLSHandShakeFailed();
  DoOnTLSHandShakeFailed();
}

void TPxExplicitTLSClient::DisconnectBeforeRefusal(bool notifyPeer) {
  // The refusal is what the caller must hear: a sign-off that fails on the way (a server that
  // has closed already and answers the farewell with a reset) does not take its place. The
  // connection is closed either way.
  try {
    if (Connected()) Disconnect(notifyPeer);
  } catch (const std::exception&) {
  }
}

void TPxExplicitTLSClient::TLSNotAvailable() {
  DisconnectBeforeRefusal(true);
  throw EPxTLSClientTLSNotAvailable(RSTLSSLSSLNotAvailable);
}

void TPxExplicitTLSClient::TLSNegCmdFailed() {
  DisconnectBeforeRefusal(true);
  throw EPxTLSClientTLSNegCmdFailed(RSTLSSLSSLCmdFailed);
}

void TPxExplicitTLSClient::TLSHandShakeFailed() {
  // No farewell over a connection whose TLS state is unknown.
  DisconnectBeforeRefusal(false);
  EPxTLSClientTLSHandShakeFailed error(RSTLSSLSSLHandshakeFailed);
  error.SetInnerException(FHandshakeError ? FHandshakeError : std::current_exception());
  FHandshakeError = nullptr;
  throw error;
}

// ---------------------------------------------------------------------------------------------
// Server

TPxExplicitTLSServer::TPxExplicitTLSServer() = default;
TPxExplicitTLSServer::~TPxExplicitTLSServer() {
  StopOnDestroy();
}

void TPxExplicitTLSServer::SetUseTLS(TPxUseTLS value) {
  if (Active() && !GetIsDesignTime())
    throw EPxTLSClientCanNotSetWhileActive(RSTLSSLCanNotSetWhileActive);
  if (GetIsLoading()) {
    FUseTLS = value;
    return;
  }
  if (value == FUseTLS) return;
  if (value != TPxUseTLS::utNoTLSSupport && !dynamic_cast<TPxServerIOHandlerSSLBase*>(IOHandler()))
    throw EPxTLSServerSSLIOHandlerRequired(RSTLSSSLIOHandlerRequired);
  SetDefaultPort(
      MovedPort(DefaultPort(), value, FRegularProtPort, FImplicitTLSProtPort, FExplicitTLSProtPort));
  FUseTLS = value;
}

void TPxExplicitTLSServer::SetIOHandler(TPxServerIOHandler* value) {
  TPxCmdTCPServer::SetIOHandler(value);
  if (!dynamic_cast<TPxServerIOHandlerSSLBase*>(IOHandler())) SetUseTLS(TPxUseTLS::utNoTLSSupport);
}

void TPxExplicitTLSServer::Loaded() {
  TPxCmdTCPServer::Loaded();
  if (!IOHandler()) SetUseTLS(TPxUseTLS::utNoTLSSupport);
}

}  // namespace Praxo
