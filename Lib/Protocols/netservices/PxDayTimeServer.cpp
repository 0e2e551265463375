/*
 * Writes one line to each connection, the local time joined to the zone text by a hyphen, and
 * closes it; nothing is read from the client first.
 */
#include "Protocols/netservices/PxDayTimeServer.h"

#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

TPxDayTimeServer::TPxDayTimeServer() {
  SetDefaultPort(PxDayTime::DayTimePort);
}

TPxDayTimeServer::~TPxDayTimeServer() {
  StopOnDestroy();  // the connection threads use this object's DoExecute
}

bool TPxDayTimeServer::DoExecute(TPxContext* context) {
  TPxTCPConnection* connection = context->Connection();
  connection->IOHandler()->WriteLn(PxDayTime::DayTimeText() + "-" + FTimeZone);
  connection->Disconnect();
  return true;
}

}  // namespace Praxo
