// The echo protocol (RFC 862) server over TCP: every byte a client sends goes back to it.
#pragma once

#include "Protocols/services/PxEcho.h"
#include "core/PxCustomTCPServer.h"

namespace Praxo {

class TPxECHOServer : public TPxCustomTCPServer {
 public:
  TPxECHOServer();
  ~TPxECHOServer() override;

 protected:
  bool DoExecute(TPxContext* context) override;
};

}  // namespace Praxo
