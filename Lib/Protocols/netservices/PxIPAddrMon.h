// The IP address monitor: follows every local address on a timer thread and tells the
// application on its main thread about each address that appeared, went or changed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Protocols/netservices/PxIPWatch.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

class TPxIPAddrMon;

/// The adapter's index, and its old and new address ("<unknown>" for none).
using TPxIPAddrMonEvent = std::function<void(TPxIPAddrMon* sender, int adapter,
                                             const std::string& oldIP, const std::string& newIP)>;

/// The monitor's timer thread: the watch's, with the monitor's check.
class TPxIPAddrMonThread : public TPxIPWatchThread {
 public:
  using TPxIPWatchThread::TPxIPWatchThread;
};

class TPxIPAddrMon : public TPxComponent {
 public:
  TPxIPAddrMon();
  ~TPxIPAddrMon() override;

  bool Active() const { return FActive; }
  /// True takes a snapshot of the addresses first, then starts the timer thread.
  void SetActive(bool value);
  unsigned Interval() const { return FInterval; }
  void SetInterval(unsigned value);

  int AdapterCount() const { return FAdapterCount; }
  bool Busy() const { return FBusy; }
  const TStrings& IPAddresses() const { return FIPAddresses; }
  TPxIPAddrMonThread* Thread() const { return FThread.get(); }

  /// Checks now.
  void ForceCheck();

  TPxIPAddrMonEvent OnStatusChanged;

 protected:
  void Loaded() override;
  void CheckAdapters(TPxBaseComponent* sender);
  void GetAdapterAddresses();
  void DoStatusChanged();

 private:
  bool FActive = false;
  bool FBusy = false;
  unsigned FInterval = 500;
  int FAdapterCount = 0;
  TStringList FIPAddresses;
  TStringList FPreviousIPAddresses;
  std::unique_ptr<TPxIPAddrMonThread> FThread;
};

}  // namespace Praxo
