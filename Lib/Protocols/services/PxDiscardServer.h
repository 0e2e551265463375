// The discard protocol (RFC 863) server over TCP: what a client sends is read and dropped.
#pragma once

#include <cstdint>

#include "core/PxCustomTCPServer.h"

namespace Praxo {

namespace PxDiscard {
inline constexpr std::uint16_t DiscardPort = 9;
}  // namespace PxDiscard

class TPxDISCARDServer : public TPxCustomTCPServer {
 public:
  TPxDISCARDServer();
  ~TPxDISCARDServer() override;

 protected:
  bool DoExecute(TPxContext* context) override;
};

}  // namespace Praxo
