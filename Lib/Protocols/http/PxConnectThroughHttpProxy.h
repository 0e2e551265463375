// Any TCP client of the library through an HTTP proxy: the socket IO handler connects to the
// proxy, then MakeConnection asks it with an HTTP/1.0 CONNECT to open a tunnel to the real
// destination (with Basic proxy credentials when the proxy asks for them); the client's own
// protocol then runs through the tunnel.
#pragma once

#include <cstdint>
#include <string>

#include "core/PxCustomTransparentProxy.h"
#include "core/PxIOHandler.h"

namespace Praxo {

class TPxConnectThroughHttpProxy : public TPxCustomTransparentProxy {
 public:
  TPxConnectThroughHttpProxy() = default;

  bool GetEnabled() const override { return FEnabled; }
  void SetEnabled(bool value) override { FEnabled = value; }
  void Assign(const TPxCustomTransparentProxy& source) override;

  /// The CONNECT exchange, with credentials when a login was asked for on a new connection.
  void MakeConnection(TPxIOHandler& ioHandler, const std::string& host, std::uint16_t port,
                      TPxIPVersion ipVersion) override;

 protected:
  /// One CONNECT exchange; raises EPxHttpProxyError unless the proxy opens the tunnel.
  virtual void DoMakeConnection(TPxIOHandler& ioHandler, const std::string& host,
                                std::uint16_t port, bool login, TPxIPVersion ipVersion);

 private:
  bool FAuthorizationRequired = false;
  bool FEnabled = false;
};

}  // namespace Praxo
