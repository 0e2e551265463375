// The quote of the day protocol (RFC 865) server over UDP: each datagram is answered with the
// quote the application gives, or not at all when it gives none.
#pragma once

#include <functional>
#include <string>

#include "Protocols/services/PxQOTD.h"
#include "core/PxUDPServer.h"

namespace Praxo {

using TPxQotdUDPGetEvent = std::function<void(TPxSocketHandle* binding, std::string& quote)>;

class TPxQotdUDPServer : public TPxUDPServer {
 public:
  TPxQotdUDPServer();
  ~TPxQotdUDPServer() override;

  /// Fills the quote (it starts empty); an empty quote sends nothing.
  TPxQotdUDPGetEvent OnCommandQOTD;

 protected:
  /// Datagrams from port 0 or another small service's port get no answer.
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;
  virtual void DoOnCommandQUOTD(TPxSocketHandle* binding, std::string& quote);
};

}  // namespace Praxo
