// The syslog receiver: each datagram is parsed into a message and handed to OnSyslog.
#pragma once

#include <functional>

#include "Protocols/netservices/PxSysLogMessage.h"
#include "core/PxUDPServer.h"

namespace Praxo {

class TPxSyslogServer;

using TOnSyslogEvent = std::function<void(TPxSyslogServer* sender, TPxSysLogMessage& message,
                                          TPxSocketHandle& binding)>;

class TPxSyslogServer : public TPxUDPServer {
 public:
  TPxSyslogServer();
  ~TPxSyslogServer() override;

  /// Fired on the listener thread (through the synchronizer unless ThreadedEvent is set) with a
  /// message that lives for the call only.
  TOnSyslogEvent OnSyslog;

 protected:
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;
  virtual void DoSyslogEvent(TPxSysLogMessage& message, TPxSocketHandle& binding);
};

}  // namespace Praxo
