// The IP watch: follows the machine's primary local address on a timer thread, tells the
// application on its main thread when the machine goes on or off line, and keeps a history of
// the addresses it had (one per line, oldest first, in a file the application loads and saves).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/PxThread.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"

namespace Praxo {

using TPxWatchNotifyEvent = std::function<void(TPxBaseComponent* sender)>;

/// The timer thread of the watchers: waits out the interval in slices of at most 500 ms and then
/// runs the owner's check through the synchronizer, once per interval.
class TPxIPWatchThread : public TPxThread {
 public:
  TPxIPWatchThread(int interval, std::function<void()> timerEvent);
  ~TPxIPWatchThread() override;

  int Interval() const { return FInterval.load(); }
  void SetInterval(int value) { FInterval.store(value); }

 protected:
  void Run() override;

 private:
  std::atomic<int> FInterval;
  std::function<void()> FTimerEvent;
};

class TPxIPWatch : public TPxComponent {
 public:
  TPxIPWatch();
  /// Puts the current address into the history, stops and saves the history.
  ~TPxIPWatch() override;

  bool Active() const { return FActive; }
  void SetActive(bool value);
  bool HistoryEnabled() const { return FHistoryEnabled; }
  void SetHistoryEnabled(bool value) { FHistoryEnabled = value; }
  const std::string& HistoryFilename() const { return FHistoryFilename; }
  void SetHistoryFilename(std::string_view value) { FHistoryFilename = value; }
  int MaxHistoryEntries() const { return FMaxHistoryEntries; }
  /// Deletes the oldest entries until the history fits.
  void SetMaxHistoryEntries(int value);
  int WatchInterval() const { return FWatchInterval; }
  void SetWatchInterval(int value);

  const std::string& CurrentIP() const { return FCurrentIP; }
  const std::string& PreviousIP() const { return FPreviousIP; }
  const TStrings& IPHistoryList() const { return FIPHistoryList; }
  bool IsOnline() const { return FIsOnline; }

  /// The primary local address (the stack object's).
  std::string LocalIP();
  /// Checks now; returns IsOnline.
  bool ForceCheck();
  void LoadHistory();
  void SaveHistory();
  /// Appends the address unless it is empty, a loopback address or the last entry.
  void AddToIPHistoryList(std::string_view value);

  TPxWatchNotifyEvent OnStatusChanged;

 protected:
  void Loaded() override;
  void CheckStatus();

 private:
  void TrimHistory();

  bool FActive = false;
  bool FHistoryEnabled = true;
  std::string FHistoryFilename = "iphist.dat";
  int FMaxHistoryEntries = 25;
  int FWatchInterval = 1000;
  std::string FCurrentIP;
  std::string FPreviousIP;
  TStringList FIPHistoryList;
  bool FIsOnline = false;
  bool FLocalIPHuntBusy = false;
  int FOnLineCount = 0;
  std::unique_ptr<TPxIPWatchThread> FThread;
};

}  // namespace Praxo
