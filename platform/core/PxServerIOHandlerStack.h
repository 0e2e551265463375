// The plain-socket server IO handler: accepts connections into socket IO handlers.
#pragma once

#include "core/PxServerIOHandler.h"

namespace Praxo {

/// Accept waits on the listening binding until a connection is pending or the listener thread is
/// told to stop (the server also shuts the listening socket down, which wakes the wait at once).
class TPxServerIOHandlerStack : public TPxServerIOHandler {
 public:
  std::unique_ptr<TPxIOHandler> Accept(TPxSocketHandle* listener, TPxThread* listenerThread,
                                       TPxYarn* yarn) override;
  bool CanAcceptPending() const override { return true; }
  std::unique_ptr<TPxIOHandler> AcceptPending(TPxSocketHandle* listener, TPxYarn* yarn) override;
  std::unique_ptr<TPxIOHandler> MakeClientIOHandler() override;
};

}  // namespace Praxo
