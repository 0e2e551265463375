// The log base: a connection intercept that reports the connection's status and data as texts,
// with an optional time stamp and with CR and LF made visible.
#pragma once

#include <functional>
#include <string>

#include "core/PxIntercept.h"

namespace Praxo {

class TPxLogBase;

/// An event that receives one log text.
using TPxOnLogString = std::function<void(TPxBaseComponent* sender, const std::string& text)>;

class TPxLogBase : public TPxConnectionIntercept {
 public:
  TPxLogBase() = default;
  ~TPxLogBase() override;

  bool Active() const { return FActive; }
  virtual void SetActive(bool value) { FActive = value; }
  /// A time stamp "yyyy-mm-dd hh:nn:ss.zzz" before each record.
  bool LogTime() const { return FLogTime; }
  void SetLogTime(bool value) { FLogTime = value; }
  /// CR and LF in data shown as "<CR>" and "<LF>".
  bool ReplaceCRLF() const { return FReplaceCRLF; }
  void SetReplaceCRLF(bool value) { FReplaceCRLF = value; }

  void Connect(TPxComponent* connection) override;
  void Disconnect() override;
  void Send(TPxBytes& buffer) override;
  void Receive(TPxBytes& buffer) override;

 protected:
  /// text: the status (after the time stamp when LogTime is set).
  virtual void LogStatus(const std::string& text) = 0;
  /// text: the time stamp (empty without LogTime); data: the bytes as 8-bit text.
  virtual void LogReceivedData(const std::string& text, const std::string& data) = 0;
  virtual void LogSentData(const std::string& text, const std::string& data) = 0;
  /// An identifier of the connection for the records (the base: none).
  virtual std::string GetConnectionID() { return {}; }

  std::string TimeStamp() const;
  std::string DataText(const TPxBytes& buffer) const;

 private:
  bool FActive = false;
  bool FLogTime = true;
  bool FReplaceCRLF = true;
};

}  // namespace Praxo
