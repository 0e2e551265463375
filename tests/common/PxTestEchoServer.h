// A line echo server for tests that need a live server of the library: the TCP server frame on
// loopback with a port the system chooses. Each line comes back as it was sent; "bye" closes.
#pragma once

#include <cstdint>
#include <string>

#include "core/PxCustomTCPServer.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

namespace PxTest {

class EchoServer : public Praxo::TPxCustomTCPServer {
 public:
  explicit EchoServer(bool ipv6 = false) {
    Praxo::TPxSocketHandle& binding = Bindings().Add();
    binding.SetIP(ipv6 ? "::1" : "127.0.0.1");
    binding.SetIPVersion(ipv6 ? Praxo::TPxIPVersion::Id_IPv6 : Praxo::TPxIPVersion::Id_IPv4);
    OnExecute = [](Praxo::TPxContext* context) {
      Praxo::TPxIOHandler* io = context->Connection()->IOHandler();
      std::string line = io->ReadLn();
      if (line == "bye") {
        context->Connection()->Disconnect(false);
        return;
      }
      io->WriteLn(line);
    };
  }
  ~EchoServer() override { StopOnDestroy(); }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  /// The port of the binding (known once the server is active).
  std::uint16_t Port() { return Bindings()[0].Port(); }
};

}  // namespace PxTest
