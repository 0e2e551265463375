/*
 * Reads one query line per connection, lets the verbose or the plain event fill in the response,
 * and sends that back before closing.
 */
#include "Protocols/netservices/PxFingerServer.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "core/PxContext.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxFingerServer::TPxFingerServer() {
  SetDefaultPort(79);
}

TPxFingerServer::~TPxFingerServer() {
  StopOnDestroy();
}

bool TPxFingerServer::DoExecute(TPxContext* context) {
  std::string line;
  if (!PxQueryConnection::ReadQueryLine(*context, line)) return true;
  line = TrimRight(line);
  const std::string_view view(line);
  std::string response;
  // "bob/W" and "/W bob" both give the verbose event "bob", while "/Wbob" is a plain query.
  // Without a verbose handler the plain one gets the line with its "/W".
  if (OnCommandVerboseFinger && view.size() >= 2 && TextIsSame(view.substr(view.size() - 2), "/W"))
    OnCommandVerboseFinger(context, line.substr(0, line.size() - 2), response);
  else if (OnCommandVerboseFinger && TextStartsWith(view, "/W") &&
           (view.size() == 2 || view[2] == ' ' || view[2] == '\t'))
    OnCommandVerboseFinger(context, Trim(view.substr(2)), response);
  else if (OnCommandFinger)
    OnCommandFinger(context, line, response);
  PxQueryConnection::AnswerAndClose(*context, response);
  return true;
}

}  // namespace Praxo
