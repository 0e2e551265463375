/*
 * Answers each connection with the text OnCommandQOTD supplies, or with an empty quote when no
 * handler is set.
 */
#include "Protocols/services/PxQOTDServer.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "core/PxContext.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

TPxQOTDServer::TPxQOTDServer() {
  SetDefaultPort(PxQOTD::QOTDPort);
}

TPxQOTDServer::~TPxQOTDServer() {
  StopOnDestroy();  // the connection threads use this object's DoExecute
}

bool TPxQOTDServer::DoExecute(TPxContext* context) {
  std::string quote;
  if (OnCommandQOTD) {
    try {
      OnCommandQOTD(context, quote);
    } catch (...) {
      // A failing handler sends no quote: the connection is closed first, then the exception goes
      // on to the caller.
      context->Connection()->Disconnect(false);
      throw;
    }
  }
  PxQueryConnection::AnswerAndClose(*context, quote);
  return true;
}

}  // namespace Praxo
