/*
 * One connection carries one exchange: a query line comes in, the event fills the response, and
 * the answer ends the connection.
 */
#include "Protocols/netservices/PxWhoIsServer.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "core/PxContext.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxWhoIsServer::TPxWhoIsServer() {
  SetDefaultPort(43);
}

TPxWhoIsServer::~TPxWhoIsServer() {
  StopOnDestroy();
}

bool TPxWhoIsServer::DoExecute(TPxContext* context) {
  std::string line;
  if (!PxQueryConnection::ReadQueryLine(*context, line)) return true;
  std::string response;
  // Without a handler the response stays empty, but still goes through AnswerAndClose.
  if (OnCommandLookup) OnCommandLookup(context, line, response);
  PxQueryConnection::AnswerAndClose(*context, response);
  return true;
}

}  // namespace Praxo
