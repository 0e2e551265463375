#include "Protocols/netservices/PxIPWatch.h"

#include <sys/stat.h>
#include <algorithm>

#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"
#include "system/PxStack.h"

namespace Praxo {

namespace {

bool IsRealAddress(const std::string& ip) {
  return !ip.empty() && ip != "127.0.0.1" && ip != "::1";
}

}  // namespace

// ---- the timer thread

TPxIPWatchThread::TPxIPWatchThread(int interval, std::function<void()> timerEvent)
    : TPxThread(true, "IP watch"), FInterval(interval), FTimerEvent(std::move(timerEvent)) {}

TPxIPWatchThread::~TPxIPWatchThread() {
  StopOnDestroy();
}

void TPxIPWatchThread::Run() {
  for (int left = FInterval.load(); left > 0;) {
    const int slice = std::min(left, 500);
    if (!SleepFor(slice)) return;
    left -= slice;
  }
  if (Terminated()) return;
  Synchronize(FTimerEvent);
}

// ---- the watch

TPxIPWatch::TPxIPWatch() = default;

TPxIPWatch::~TPxIPWatch() {
  // The thread stops first: the state is not touched by two threads at once.
  SetActive(false);
  if (FIsOnline) AddToIPHistoryList(FCurrentIP);
  try {
    SaveHistory();
  } catch (...) {
    PxIgnoreException("TPxIPWatch.SaveHistory");
  }
}

void TPxIPWatch::Loaded() {
  TPxComponent::Loaded();
  const bool stored = FActive;
  FActive = false;
  SetActive(stored);
}

void TPxIPWatch::SetActive(bool value) {
  if (GetIsLoading() || value == FActive) {
    FActive = value;
    return;
  }
  if (value) {
    FThread = std::make_unique<TPxIPWatchThread>(FWatchInterval, [this] { CheckStatus(); });
    FThread->Start();
  } else if (FThread) {
    FThread->TerminateAndWaitFor();
    FThread.reset();
  }
  FActive = value;
}

void TPxIPWatch::SetWatchInterval(int value) {
  FWatchInterval = value;
  if (FThread) FThread->SetInterval(value);
}

void TPxIPWatch::SetMaxHistoryEntries(int value) {
  FMaxHistoryEntries = value;
  TrimHistory();
}

void TPxIPWatch::TrimHistory() {
  while (FIPHistoryList.Count() > std::max(FMaxHistoryEntries, 0)) FIPHistoryList.Delete(0);
}

std::string TPxIPWatch::LocalIP() {
  FLocalIPHuntBusy = true;
  TPxScopeGuard done([this] { FLocalIPHuntBusy = false; });
  return GStack.LocalAddress();
}

bool TPxIPWatch::ForceCheck() {
  // Through the synchronizer, like the timer's checks, so that the two never overlap.
  PxSynchronize([this] { CheckStatus(); });
  return FIsOnline;
}

void TPxIPWatch::CheckStatus() {
  if (FLocalIPHuntBusy) return;
  try {
    const bool wasOnline = FIsOnline;
    const std::string oldIP = FCurrentIP;
    FCurrentIP = LocalIP();
    FIsOnline = IsRealAddress(FCurrentIP);
    if (wasOnline && !FIsOnline) {
      if (IsRealAddress(oldIP)) FPreviousIP = oldIP;
      AddToIPHistoryList(FPreviousIP);
    } else if (!wasOnline && FIsOnline) {
      if (FOnLineCount == 0) FOnLineCount = 1;
      // The first connection after the history was loaded comes back with the last address:
      // that entry is the present address, not a previous one.
      while (FOnLineCount == 1 && FPreviousIP == FCurrentIP && FIPHistoryList.Count() > 0) {
        FIPHistoryList.Delete(FIPHistoryList.Count() - 1);
        FPreviousIP = FIPHistoryList.Count() > 0 ? FIPHistoryList[FIPHistoryList.Count() - 1] : "";
      }
      FOnLineCount = 2;
    }
    if (wasOnline != FIsOnline && OnStatusChanged) OnStatusChanged(this);
  } catch (...) {
    // A failing check (or handler) must not end the timer: the next interval checks again.
    PxIgnoreException("TPxIPWatch.CheckStatus");
  }
}

void TPxIPWatch::LoadHistory() {
  FIPHistoryList.Clear();
  struct stat info;
  if (!FHistoryEnabled || ::stat(FHistoryFilename.c_str(), &info) != 0) return;
  FIPHistoryList.LoadFromFile(FHistoryFilename);
  if (FIPHistoryList.Count() > 0) FPreviousIP = FIPHistoryList[FIPHistoryList.Count() - 1];
}

void TPxIPWatch::SaveHistory() {
  if (FHistoryEnabled) FIPHistoryList.SaveToFile(FHistoryFilename);
}

void TPxIPWatch::AddToIPHistoryList(std::string_view value) {
  if (!IsRealAddress(std::string(value))) return;
  if (FIPHistoryList.Count() > 0 && FIPHistoryList[FIPHistoryList.Count() - 1] == value) return;
  FIPHistoryList.Add(value);
  TrimHistory();
}

}  // namespace Praxo
