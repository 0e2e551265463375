/*
 * Passes each record to OnLogString, or drops it without a handler.
 */
#include "Protocols/intercepts/PxServerInterceptLogEvent.h"

namespace Praxo {

void TPxServerInterceptLogEvent::DoLogWriteString(const std::string& text) {
  if (OnLogString) OnLogString(this, text);
}

}  // namespace Praxo
