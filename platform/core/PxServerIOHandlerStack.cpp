#include "core/PxServerIOHandlerStack.h"

#include "core/PxIOHandlerStack.h"
#include "core/PxSocketHandle.h"
#include "core/PxThread.h"

namespace Praxo {

namespace {
// The longest a wait lasts before the stop flag is looked at again, should a wake be missed.
constexpr int AcceptSliceMs = 1000;
}  // namespace

std::unique_ptr<TPxIOHandler> TPxServerIOHandlerStack::Accept(TPxSocketHandle* listener,
                                                              TPxThread* listenerThread,
                                                              TPxYarn* /*yarn*/) {
  while (!listenerThread->Terminated() && !listener->Stopped()) {
    if (!listener->Select(AcceptSliceMs)) continue;
    if (listenerThread->Terminated()) break;
    auto handler = std::make_unique<TPxIOHandlerStack>();
    if (handler->AcceptFrom(*listener)) return handler;
  }
  return nullptr;
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandlerStack::MakeClientIOHandler() {
  return std::make_unique<TPxIOHandlerStack>();
}

}  // namespace Praxo
