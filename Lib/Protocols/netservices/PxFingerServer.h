// Finger (RFC 1288), the server: it answers each query line through an event and closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/PxCustomTCPServer.h"

namespace Praxo {

/// The user name of the query line; response is what the server writes back as it stands.
using TPxFingerGetEvent =
    std::function<void(TPxContext* context, const std::string& userName, std::string& response)>;

class TPxFingerServer : public TPxCustomTCPServer {
 public:
  TPxFingerServer();
  ~TPxFingerServer() override;

  /// A plain query (the whole line).
  TPxFingerGetEvent OnCommandFinger;
  /// A query for the long form: "user/W", or RFC 1288's "/W user"; the event gets the user.
  TPxFingerGetEvent OnCommandVerboseFinger;

 protected:
  /// Reads one query line (closing the connection when none comes within a minute), answers it
  /// through the events and closes the connection.
  bool DoExecute(TPxContext* context) override;
};

}  // namespace Praxo
