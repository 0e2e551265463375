// The active users protocol (systat, RFC 866) server over TCP: each connection gets the lines the
// application gives and is closed.
#pragma once

#include <functional>

#include "Protocols/services/PxSystat.h"
#include "core/PxCustomTCPServer.h"
#include "rtl/PxStrings.h"

namespace Praxo {

using TPxSystatEvent = std::function<void(TPxContext* thread, TStrings& results)>;

class TPxSystatServer : public TPxCustomTCPServer {
 public:
  TPxSystatServer();
  ~TPxSystatServer() override;

  /// Fills the lines; each is written followed by CR LF.
  TPxSystatEvent OnSystat;

 protected:
  bool DoExecute(TPxContext* context) override;
};

}  // namespace Praxo
