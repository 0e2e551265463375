// The quote of the day protocol (RFC 865) server over TCP: each connection gets the quote the
// application gives and is closed.
#pragma once

#include <functional>
#include <string>

#include "Protocols/services/PxQOTD.h"
#include "core/PxCustomTCPServer.h"

namespace Praxo {

using TPxQOTDGetEvent = std::function<void(TPxContext* context, std::string& quote)>;

class TPxQOTDServer : public TPxCustomTCPServer {
 public:
  TPxQOTDServer();
  ~TPxQOTDServer() override;

  /// Fills the quote (it starts empty); it is written as it stands, without a line end added.
  TPxQOTDGetEvent OnCommandQOTD;

 protected:
  bool DoExecute(TPxContext* context) override;
};

}  // namespace Praxo
