/*
 * Supplies null defaults for pending connections and client handlers; the yarn overload calls the
 * plain virtual one, so overriding that one serves both.
 */
#include "core/PxServerIOHandler.h"

#include "core/PxIOHandler.h"

namespace Praxo {

std::unique_ptr<TPxIOHandler> TPxServerIOHandler::AcceptPending(TPxSocketHandle* /*listener*/,
                                                                TPxYarn* /*yarn*/) {
  return nullptr;
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandler::MakeClientIOHandler(TPxYarn* /*yarn*/) {
  return MakeClientIOHandler();
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandler::MakeClientIOHandler() {
  return nullptr;
}

}  // namespace Praxo
