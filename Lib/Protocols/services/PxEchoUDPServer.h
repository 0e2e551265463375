// The echo protocol (RFC 862) server over UDP: each datagram goes back to its sender.
#pragma once

#include "Protocols/services/PxEcho.h"
#include "core/PxUDPServer.h"

namespace Praxo {

class TPxEchoUDPServer : public TPxUDPServer {
 public:
  TPxEchoUDPServer();
  ~TPxEchoUDPServer() override;

 protected:
  /// Datagrams from port 0 or another small service's port get no answer.
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;
};

}  // namespace Praxo
