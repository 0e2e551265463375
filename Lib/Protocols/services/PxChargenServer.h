// The character generator protocol (RFC 864) server over TCP: lines of 71 printable characters,
// each line starting one character further on, until the client goes.
#pragma once

#include <cstdint>
#include <string>

#include "core/PxCustomTCPServer.h"

namespace Praxo {

namespace PxChargen {
inline constexpr std::uint16_t ChargenPort = 19;
/// The first count bytes of the stream the TCP server writes (lines of 71 characters and CR LF).
std::string ChargenStream(std::size_t count);
}  // namespace PxChargen

class TPxChargenServer : public TPxCustomTCPServer {
 public:
  TPxChargenServer();
  ~TPxChargenServer() override;

 protected:
  /// Writes the stream in large writes until the client goes (the write then fails and ends
  /// the connection); returns true once the client has gone.
  bool DoExecute(TPxContext* context) override;
};

}  // namespace Praxo
