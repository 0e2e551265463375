// The Time protocol (RFC 868) server over TCP: each connection gets the count of seconds since
// the base date and is closed.
#pragma once

#include "Protocols/netservices/PxTime.h"
#include "core/PxCustomTCPServer.h"

namespace Praxo {

class TPxCustomTimeServer : public TPxCustomTCPServer {
 public:
  TPxCustomTimeServer();
  ~TPxCustomTimeServer() override;

  TDateTime BaseDate() const { return FBaseDate; }
  void SetBaseDate(TDateTime value) { FBaseDate = value; }

 protected:
  bool DoExecute(TPxContext* context) override;

  TDateTime FBaseDate = PxTime::TimeBaseDate;
};

class TPxTimeServer : public TPxCustomTimeServer {
 public:
  TPxTimeServer() = default;
  ~TPxTimeServer() override;
};

}  // namespace Praxo
