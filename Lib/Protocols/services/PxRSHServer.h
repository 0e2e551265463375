// The rsh server frame (port 514): each request goes to OnCommand with the client and host user
// names; by default only clients on reserved ports (512..1023) are heard, and the back-channel
// is opened from a reserved port too.
#pragma once

#include <functional>
#include <string>

#include "Protocols/services/PxRemoteCMDServer.h"

namespace Praxo {

using TPxRSHCommandEvent = std::function<void(
    TPxContext* thread, TPxTCPClient* stdError, const std::string& clientUserName,
    const std::string& hostUserName, const std::string& command)>;

class TPxRSHServer : public TPxRemoteCMDServer {
 public:
  TPxRSHServer();
  ~TPxRSHServer() override;

  /// Whether the client's port and its announced back-channel port must both lie in 512..1023
  /// (true by default); a request outside is closed without a reply or OnCommand.
  bool ForcePortsInRange() const { return FForcePortsInRange; }
  void SetForcePortsInRange(bool value) { FForcePortsInRange = value; }

  /// Answers through SendResults or SendError.
  TPxRSHCommandEvent OnCommand;

 protected:
  void DoCMD(TPxContext* context, TPxTCPClient* stdError, const std::string& param1,
             const std::string& param2, const std::string& command) override;
};

}  // namespace Praxo
