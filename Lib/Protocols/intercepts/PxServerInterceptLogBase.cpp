/*
 * Gathers the log records of many connections into one sink. Accept makes a logger for each
 * connection, which formats its events into single lines and hands them to LogWriteString of the
 * server intercept. That method takes the lock, sets up the sink on first use and leaves the
 * writing to DoLogWriteString of a derived class.
 */
#include "Protocols/intercepts/PxServerInterceptLogBase.h"

#include "core/PxIOHandlerSocket.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxResString.h"

namespace Praxo {

TPxServerInterceptLogBase::~TPxServerInterceptLogBase() = default;

std::unique_ptr<TPxConnectionIntercept> TPxServerInterceptLogBase::Accept(TPxTCPConnection*) {
  auto logger = std::make_unique<TPxServerInterceptLogFileConnection>(this);
  logger->SetLogTime(FLogTime);
  logger->SetReplaceCRLF(FReplaceCRLF);
  // Made active last, when its settings are in place.
  logger->SetActive(true);
  return logger;
}

void TPxServerInterceptLogBase::LogWriteString(const std::string& text) {
  if (text.empty()) return;
  // The lock covers Init as well as the write, so two first records can't both open the sink, and
  // records don't mix.
  TCriticalSectionGuard guard(FLock);
  if (!FHasInit) {
    Init();
    // Set only after Init returned, so an exception leaves the next record to try again.
    FHasInit = true;
  }
  DoLogWriteString(text);
}

TPxServerInterceptLogFileConnection::TPxServerInterceptLogFileConnection(
    TPxServerInterceptLogBase* serverInterceptLog)
    : FServerInterceptLog(serverInterceptLog) {
  // Asks to be told when the server intercept goes, because a logger may outlive it; Notification
  // then clears the pointer.
  if (FServerInterceptLog != nullptr) FServerInterceptLog->FreeNotification(this);
}

TPxServerInterceptLogFileConnection::~TPxServerInterceptLogFileConnection() {
  if (FServerInterceptLog != nullptr) FServerInterceptLog->RemoveFreeNotification(this);
}

void TPxServerInterceptLogFileConnection::Notification(TPxBaseComponent* component,
                                                       TOperation operation) {
  if (operation == TOperation::opRemove && component == FServerInterceptLog)
    FServerInterceptLog = nullptr;
  TPxLogBase::Notification(component, operation);
}

void TPxServerInterceptLogFileConnection::Write(const std::string& record) {
  // Records that come after the server intercept has gone are dropped without an error.
  if (FServerInterceptLog != nullptr) FServerInterceptLog->LogWriteString(record);
}

void TPxServerInterceptLogFileConnection::LogStatus(const std::string& text) {
  Write(GetConnectionID() + " " + LoadResString(PxResourceStringsCore::RSLogStat) + text + "\r\n");
}

void TPxServerInterceptLogFileConnection::LogReceivedData(const std::string& text,
                                                          const std::string& data) {
  Write(GetConnectionID() + " " + LoadResString(PxResourceStringsCore::RSLogRecv) + text + ": " +
        data + "\r\n");
}

void TPxServerInterceptLogFileConnection::LogSentData(const std::string& text,
                                                      const std::string& data) {
  Write(GetConnectionID() + " " + LoadResString(PxResourceStringsCore::RSLogSent) + text + ": " +
        data + "\r\n");
}

std::string TPxServerInterceptLogFileConnection::GetConnectionID() {
  // Each step may give null, for example before a socket is bound, and each such case ends in the
  // placeholder address.
  if (auto* connection = dynamic_cast<TPxTCPConnection*>(Connection())) {
    if (TPxIOHandlerSocket* socket = connection->Socket()) {
      if (TPxSocketHandle* binding = socket->Binding())
        return binding->PeerIP() + ":" + std::to_string(binding->PeerPort());
    }
  }
  return "0.0.0.0:0";
}

}  // namespace Praxo
