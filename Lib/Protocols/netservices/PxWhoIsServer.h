// WHOIS (RFC 3912), the server: it answers each query line through an event and closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/PxCustomTCPServer.h"

namespace Praxo {

/// The query line; response is what the server writes back as it stands.
using TGetEvent =
    std::function<void(TPxContext* context, const std::string& lookup, std::string& response)>;

class TPxWhoIsServer : public TPxCustomTCPServer {
 public:
  TPxWhoIsServer();
  ~TPxWhoIsServer() override;

  TGetEvent OnCommandLookup;

 protected:
  /// Reads one query line (closing the connection when none comes within a minute), answers it
  /// through the event and closes the connection.
  bool DoExecute(TPxContext* context) override;
};

}  // namespace Praxo
