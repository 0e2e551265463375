// The syslog sender: messages as single datagrams to Host:Port (514 by default).
#pragma once

#include <string_view>

#include "Protocols/netservices/PxSysLogMessage.h"
#include "core/PxUDPClient.h"

namespace Praxo {

class TPxSysLog : public TPxUDPClient {
 public:
  TPxSysLog();

  /// Sends the message (its time stamp set to now first, unless autoTimeStamp is false).
  void SendLogMessage(TPxSysLogMessage& message, bool autoTimeStamp = true);
  /// Sends a message whose MSG part is the text (split into process, PID and content).
  void SendLogMessage(std::string_view text, TPxSyslogFacility facility,
                      TPxSyslogSeverity severity);
  /// Sends a message of the process with the content, and the process identifier when usePID.
  void SendLogMessage(std::string_view process, std::string_view text,
                      TPxSyslogFacility facility, TPxSyslogSeverity severity, bool usePID = false,
                      int pid = -1);
};

}  // namespace Praxo
