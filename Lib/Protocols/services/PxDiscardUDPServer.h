// The discard protocol (RFC 863) server over UDP: datagrams are received and nothing answers.
#pragma once

#include "Protocols/services/PxDiscardServer.h"
#include "core/PxUDPServer.h"

namespace Praxo {

class TPxDiscardUDPServer : public TPxUDPServer {
 public:
  TPxDiscardUDPServer();
  ~TPxDiscardUDPServer() override;
};

}  // namespace Praxo
