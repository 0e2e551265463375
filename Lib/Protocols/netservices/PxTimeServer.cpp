#include "Protocols/netservices/PxTimeServer.h"

#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

TPxCustomTimeServer::TPxCustomTimeServer() {
  SetDefaultPort(PxTime::TimePort);
}

TPxCustomTimeServer::~TPxCustomTimeServer() {
  StopOnDestroy();  // the connection threads use this object's DoExecute
}

bool TPxCustomTimeServer::DoExecute(TPxContext* context) {
  TPxTCPConnection* connection = context->Connection();
  connection->IOHandler()->Write(PxTime::DateTimeCardNow(FBaseDate));
  connection->Disconnect();
  return true;
}

TPxTimeServer::~TPxTimeServer() {
  StopOnDestroy();  // stopped as the class it was started as
}

}  // namespace Praxo
