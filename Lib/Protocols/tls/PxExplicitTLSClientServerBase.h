// One TLS switch for the protocols that can run over TLS: which port each setting uses, the
// pass-through state of the TLS IO handler before connecting, the handshake on command, and what
// happens when the peer offers no TLS, refuses the start-TLS command or fails the handshake. The
// protocol's own start-TLS command and replies belong to each descendant.
//
// Required TLS never continues in the clear, whatever an event answers; with explicit TLS,
// continuing in the clear is the application's decision through the events.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "core/PxCmdTCPServer.h"
#include "core/PxTCPClient.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

enum class TPxUseTLS { utNoTLSSupport, utUseImplicitTLS, utUseRequireTLS, utUseExplicitTLS };

using TPxOnTLSNegotiationFailure = std::function<void(TPxBaseComponent* sender, bool& vContinue)>;

PX_DECLARE_EXCEPTION(EPxTLSClientException, EPxException);
PX_DECLARE_EXCEPTION(EPxTLSClientSSLIOHandlerRequred, EPxTLSClientException);
PX_DECLARE_EXCEPTION(EPxTLSClientCanNotSetWhileConnected, EPxTLSClientException);
PX_DECLARE_EXCEPTION(EPxTLSClientTLSNotAvailable, EPxTLSClientException);
PX_DECLARE_EXCEPTION(EPxTLSClientTLSNegCmdFailed, EPxTLSClientException);
PX_DECLARE_EXCEPTION(EPxTLSClientTLSHandShakeFailed, EPxTLSClientException);
PX_DECLARE_EXCEPTION(EPxTLSClientCanNotSetWhileActive, EPxTLSClientException);
PX_DECLARE_EXCEPTION(EPxTLSServerException, EPxException);
PX_DECLARE_EXCEPTION(EPxTLSServerSSLIOHandlerRequired, EPxTLSServerException);

class TPxExplicitTLSClient : public TPxTCPClientCustom {
 public:
  TPxExplicitTLSClient();
  ~TPxExplicitTLSClient() override;

  TPxUseTLS UseTLS() const { return FUseTLS; }
  /// Moves Port between the protocol's regular, implicit and explicit ports (a port of the
  /// application's own choice stays).
  virtual void SetUseTLS(TPxUseTLS value);
  bool SupportsTLS() { return GetSupportsTLS(); }
  /// The credentials the protocol logs in with.
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  /// The peer's capability lines, filled by the protocol.
  TStringList& Capabilities() { return FCapabilities; }

  using TPxTCPClientCustom::SetIOHandler;
  void SetIOHandler(TPxIOHandler* value) override;
  /// Puts the TLS handler into pass-through (TLS from the first byte only for implicit TLS).
  void Connect() override;
  using TPxTCPClientCustom::Connect;

  TPxOnTLSNegotiationFailure OnTLSNotAvailable;
  TPxOnTLSNegotiationFailure OnTLSNegCmdFailed;
  TPxOnTLSNegotiationFailure OnTLSHandShakeFailed;

 protected:
  void Loaded() override;
  virtual bool GetSupportsTLS() { return false; }
  virtual void CheckIfCanUseTLS();
  /// After the peer accepted the start-TLS command: the handshake on the open connection.
  virtual void TLSHandshake();

  void DoOnTLSNotAvailable();
  void DoOnTLSNegCmdFailed();
  void DoOnTLSHandShakeFailed();
  void ProcessTLSNotAvail();
  void ProcessTLSNegCmdFailed();
  void ProcessTLSHandShakeFailed();
  [[noreturn]] void TLSNotAvailable();
  [[noreturn]] void TLSNegCmdFailed();
  [[noreturn]] void TLSHandShakeFailed();

  std::uint16_t FRegularProtPort = 0;
  std::uint16_t FImplicitTLSProtPort = 0;
  std::uint16_t FExplicitTLSProtPort = 0;
  TPxUseTLS FUseTLS = TPxUseTLS::utNoTLSSupport;
  TStringList FCapabilities;
  std::string FUsername;
  std::string FPassword;

 private:
  /// Closes the connection before a TLS refusal is raised, signing off when notifyPeer is set.
  void DisconnectBeforeRefusal(bool notifyPeer);

  std::exception_ptr FHandshakeError;
};

class TPxExplicitTLSServer : public TPxCmdTCPServer {
 public:
  TPxExplicitTLSServer();
  ~TPxExplicitTLSServer() override;

  TPxUseTLS UseTLS() const { return FUseTLS; }
  /// Moves DefaultPort like the client moves Port; refused while the server is active.
  virtual void SetUseTLS(TPxUseTLS value);
  void SetIOHandler(TPxServerIOHandler* value) override;

 protected:
  void Loaded() override;

  std::uint16_t FRegularProtPort = 0;
  std::uint16_t FImplicitTLSProtPort = 0;
  std::uint16_t FExplicitTLSProtPort = 0;
  TPxUseTLS FUseTLS = TPxUseTLS::utNoTLSSupport;
};

}  // namespace Praxo
