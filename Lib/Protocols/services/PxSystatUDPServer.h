// The active users protocol (systat, RFC 866) server over UDP: each datagram is answered with the
// lines the application gives, packed into datagrams of fewer than 549 characters.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Protocols/services/PxSystat.h"
#include "core/PxUDPServer.h"
#include "rtl/PxStrings.h"

namespace Praxo {

namespace PxSystatUDP {
/// The datagrams the lines go out in: each line cut to 546 characters, lines joined by CR LF
/// while the text stays shorter than 549 characters, each datagram without its leading blanks
/// and control characters.
std::vector<std::string> PackSystatDatagrams(const TStrings& lines);
}  // namespace PxSystatUDP

using TPxUDPSystatEvent = std::function<void(TPxSocketHandle* binding, TStrings& results)>;

class TPxSystatUDPServer : public TPxUDPServer {
 public:
  TPxSystatUDPServer();
  ~TPxSystatUDPServer() override;

  /// Fills the lines of the answer; without it nothing is sent.
  TPxUDPSystatEvent OnSystat;

 protected:
  /// Datagrams from port 0 or another small service's port get no answer.
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;
};

}  // namespace Praxo
