// The rexec server frame (port 512): each request goes to OnCommand with the user name and
// password, which the application checks before it runs anything.
#pragma once

#include <functional>
#include <string>

#include "Protocols/services/PxRemoteCMDServer.h"

namespace Praxo {

using TPxRexecCommandEvent =
    std::function<void(TPxContext* thread, TPxTCPClient* stdError, const std::string& userName,
                       const std::string& password, const std::string& command)>;

class TPxRexecServer : public TPxRemoteCMDServer {
 public:
  TPxRexecServer();
  ~TPxRexecServer() override;

  /// Answers through SendResults or SendError.
  TPxRexecCommandEvent OnCommand;

 protected:
  void DoCMD(TPxContext* context, TPxTCPClient* stdError, const std::string& param1,
             const std::string& param2, const std::string& command) override;
};

}  // namespace Praxo
