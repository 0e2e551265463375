/*
 * Sends syslog messages as datagrams through the inherited client. The two overloads taking plain
 * arguments fill a temporary message and hand it to the first one, which stamps, encodes and sends
 * it.
 */
#include "Protocols/netservices/PxSysLog.h"

namespace Praxo {

TPxSysLog::TPxSysLog() {
  SetPort(PxSysLogMessage::SyslogPort);
}

void TPxSysLog::SendLogMessage(TPxSysLogMessage& message, bool autoTimeStamp) {
  if (autoTimeStamp) message.SetTimeStamp(Now());
  SendBuffer(PraxoTextEncoding_8Bit()->GetBytes(message.EncodeMessage()));
}

void TPxSysLog::SendLogMessage(std::string_view text, TPxSyslogFacility facility,
                               TPxSyslogSeverity severity) {
  TPxSysLogMessage message;
  message.Msg().SetText(text);
  message.SetFacility(facility);
  message.SetSeverity(severity);
  SendLogMessage(message);
}

void TPxSysLog::SendLogMessage(std::string_view process, std::string_view text,
                               TPxSyslogFacility facility, TPxSyslogSeverity severity,
                               bool usePID, int pid) {
  TPxSysLogMessage message;
  message.Msg().SetPIDAvailable(usePID);
  // SetPID also sets the availability flag, to false for -1, so usePID with the default pid still
  // sends no PID.
  if (usePID) message.Msg().SetPID(pid);
  message.Msg().SetContent(std::string(text));
  message.Msg().SetProcess(process);
  message.SetFacility(facility);
  message.SetSeverity(severity);
  SendLogMessage(message);
}

}  // namespace Praxo
