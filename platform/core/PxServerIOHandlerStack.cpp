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
  auto handler = std::make_unique<TPxIOHandlerStack>();
  handler->Open();  // no host: the binding waits for an accepted connection
  while (!listenerThread->Terminated() && !listener->Stopped()) {
    if (handler->Binding()->Accept(*listener, AcceptSliceMs)) {
      if (listenerThread->Terminated()) break;
      handler->AfterAccept();
      return handler;
    }
  }
  return nullptr;
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandlerStack::AcceptPending(TPxSocketHandle* listener,
                                                                     TPxYarn* /*yarn*/) {
  auto handler = std::make_unique<TPxIOHandlerStack>();
  handler->Open();
  if (!handler->Binding()->AcceptPending(*listener)) return nullptr;
  handler->AfterAccept();
  return handler;
}

std::unique_ptr<TPxIOHandler> TPxServerIOHandlerStack::MakeClientIOHandler() {
  return std::make_unique<TPxIOHandlerStack>();
}

}  // namespace Praxo
