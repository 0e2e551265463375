// The Time protocol (RFC 868) server over UDP: each datagram is answered with the count of
// seconds since the base date.
#pragma once

#include "Protocols/netservices/PxTime.h"
#include "core/PxUDPServer.h"

namespace Praxo {

class TPxCustomTimeUDPServer : public TPxUDPServer {
 public:
  TPxCustomTimeUDPServer();
  ~TPxCustomTimeUDPServer() override;

  TDateTime BaseDate() const { return FBaseDate; }
  void SetBaseDate(TDateTime value) { FBaseDate = value; }

 protected:
  /// Datagrams from port 0 or another small service's port get no answer.
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;

  TDateTime FBaseDate = PxTime::TimeBaseDate;
};

class TPxTimeUDPServer : public TPxCustomTimeUDPServer {
 public:
  TPxTimeUDPServer() = default;
  ~TPxTimeUDPServer() override;
};

}  // namespace Praxo
