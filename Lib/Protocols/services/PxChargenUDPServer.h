// The character generator protocol (RFC 864) server over UDP: each datagram is answered with one
// datagram of 0 to 511 generated characters.
#pragma once

#include <string>

#include "Protocols/services/PxChargenServer.h"
#include "core/PxUDPServer.h"

namespace Praxo {

namespace PxChargenUDP {
/// The answer of the given length: characters from "0" on, a CR at every 76th position, each
/// line starting one character further on.
std::string ChargenDatagram(int length);
}  // namespace PxChargenUDP

class TPxChargenUDPServer : public TPxUDPServer {
 public:
  TPxChargenUDPServer();
  ~TPxChargenUDPServer() override;

 protected:
  /// Datagrams from port 0 or another small service's port get no answer.
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;
  /// The length of the next answer: a random number from 0 to 511.
  virtual int NextDatagramLength();
};

}  // namespace Praxo
