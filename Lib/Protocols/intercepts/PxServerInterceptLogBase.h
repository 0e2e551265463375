// Server logging intercepts: one text sink per server, written under a lock from every
// connection thread. Each accepted connection gets a logger that formats its status messages
// and its sent and received data as one record each, prefixed with the peer's address.
#pragma once

#include <memory>
#include <string>

#include "core/PxLogBase.h"
#include "core/PxServerIntercept.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxServerInterceptLogBase : public TPxServerIntercept {
 public:
  TPxServerInterceptLogBase() = default;
  ~TPxServerInterceptLogBase() override;

  /// Handed to each connection's logger (both default true).
  bool LogTime() const noexcept { return FLogTime; }
  void SetLogTime(bool value) { FLogTime = value; }
  bool ReplaceCRLF() const noexcept { return FReplaceCRLF; }
  void SetReplaceCRLF(bool value) { FReplaceCRLF = value; }

  /// A logger for the accepted connection.
  std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection* connection) override;
  /// Writes one record (empty text is ignored). The first record runs Init; when Init fails, the
  /// record raises its error and the next record tries again.
  virtual void LogWriteString(const std::string& text);

 protected:
  virtual void DoLogWriteString(const std::string& text) = 0;

 private:
  TPxCriticalSection FLock;
  bool FLogTime = true;
  bool FReplaceCRLF = true;
  bool FHasInit = false;
};

/// The logger of one connection: its records go to the server intercept that made it.
class TPxServerInterceptLogFileConnection : public TPxLogBase {
 public:
  explicit TPxServerInterceptLogFileConnection(TPxServerInterceptLogBase* serverInterceptLog);
  ~TPxServerInterceptLogFileConnection() override;

 protected:
  void LogStatus(const std::string& text) override;
  void LogReceivedData(const std::string& text, const std::string& data) override;
  void LogSentData(const std::string& text, const std::string& data) override;
  /// The peer's "IP:port" when the connection has a socket binding, else "0.0.0.0:0".
  std::string GetConnectionID() override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;

 private:
  void Write(const std::string& record);

  TPxServerInterceptLogBase* FServerInterceptLog;
};

}  // namespace Praxo
