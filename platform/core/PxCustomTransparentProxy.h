// The transparent proxy hook of the socket IO handler: after the handler connected to the proxy,
// the proxy's MakeConnection speaks its protocol (SOCKS, HTTP CONNECT ...) to reach the real
// destination through it.
#pragma once

#include <cstdint>
#include <string>

#include "system/PxComponent.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxIOHandler;

class TPxCustomTransparentProxy : public TPxComponent {
 public:
  TPxCustomTransparentProxy() = default;
  ~TPxCustomTransparentProxy() override;

  const std::string& Host() const { return FHost; }
  void SetHost(std::string value) { FHost = std::move(value); }
  std::uint16_t Port() const { return FPort; }
  void SetPort(std::uint16_t value) { FPort = value; }
  TPxIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TPxIPVersion value) { FIPVersion = value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(std::string value) { FUsername = std::move(value); }
  /// The proxy password; never written to logs or status texts.
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }

  /// A proxy reached through this one (not owned).
  TPxCustomTransparentProxy* ChainedProxy() const { return FChainedProxy; }
  void SetChainedProxy(TPxCustomTransparentProxy* value);

  /// Whether the handler connects through this proxy.
  virtual bool GetEnabled() const { return FEnabled; }
  virtual void SetEnabled(bool value) { FEnabled = value; }
  bool Enabled() const { return GetEnabled(); }

  virtual void Assign(const TPxCustomTransparentProxy& source);

  /// Called by the socket handler once it is connected to the proxy: establishes the connection
  /// to host:port through it. It may Close and Open the handler, which connects to the proxy again
  /// and calls MakeConnection again.
  virtual void MakeConnection(TPxIOHandler& ioHandler, const std::string& host, std::uint16_t port,
                              TPxIPVersion ipVersion) = 0;

 protected:
  void Notification(TPxBaseComponent* component, TOperation operation) override;

 private:
  std::string FHost;
  std::uint16_t FPort = 0;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  std::string FUsername;
  std::string FPassword;
  TPxCustomTransparentProxy* FChainedProxy = nullptr;
  bool FEnabled = true;
};

}  // namespace Praxo
