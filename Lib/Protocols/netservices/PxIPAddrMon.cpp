/*
 * Keeps the current and the previous list of local addresses and reports their differences through
 * OnStatusChanged. Activation fills the current list and starts a timer thread whose callback is
 * CheckAdapters. A check copies the current list to the previous one, reads the addresses anew and
 * compares the two.
 */
#include "Protocols/netservices/PxIPAddrMon.h"

#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"
#include "system/PxStack.h"

namespace Praxo {

namespace {

constexpr const char* Unknown = "<unknown>";

}  // namespace

TPxIPAddrMon::TPxIPAddrMon() {
  FIPAddresses.SetCaseSensitive(true);
  FPreviousIPAddresses.SetCaseSensitive(true);
}

TPxIPAddrMon::~TPxIPAddrMon() {
  // The timer's callback holds this object, so the thread ends while the lists still exist.
  SetActive(false);
  FBusy = false;
}

void TPxIPAddrMon::Loaded() {
  TPxComponent::Loaded();
  if (FActive) {
    // Cleared first, or SetActive would see no change and return without starting the thread.
    FActive = false;
    SetActive(true);
  }
}

void TPxIPAddrMon::SetActive(bool value) {
  if (value == FActive) return;
  // Taken before the thread starts, so the first check compares with real addresses and does not
  // report them all as new.
  if (value) GetAdapterAddresses();
  if (!GetIsLoading()) {
    if (value) {
      FThread = std::make_unique<TPxIPAddrMonThread>(static_cast<int>(FInterval),
                                                     [this] { CheckAdapters(this); });
      FThread->Start();
    } else if (FThread) {
      FThread->TerminateAndWaitFor();
      FThread.reset();
    }
  }
  FActive = value;
}

void TPxIPAddrMon::SetInterval(unsigned value) {
  FInterval = value;
  if (FThread) FThread->SetInterval(static_cast<int>(value));
}

// Through the synchronizer, like the timer's checks, so that the two never overlap.
void TPxIPAddrMon::ForceCheck() {
  PxSynchronize([this] { CheckAdapters(this); });
}

void TPxIPAddrMon::GetAdapterAddresses() {
  FPreviousIPAddresses.Assign(FIPAddresses);
  FIPAddresses.BeginUpdate();
  TPxScopeGuard endUpdate([this] { FIPAddresses.EndUpdate(); });
  FIPAddresses.Clear();
  for (const std::string& address : GStack.LocalAddresses()) FIPAddresses.Add(address);
  FAdapterCount = FIPAddresses.Count();
}

void TPxIPAddrMon::CheckAdapters(TPxBaseComponent*) {
  // A check started from within an event handler returns here, so it cannot replace the lists
  // being walked.
  if (FBusy) return;
  FBusy = true;
  TPxScopeGuard notBusy([this] { FBusy = false; });
  try {
    GetAdapterAddresses();
    if (!FPreviousIPAddresses.Equals(FIPAddresses)) DoStatusChanged();
  } catch (...) {
    // A failing check (or handler) must not end the timer: the next interval checks again.
    PxIgnoreException("TPxIPAddrMon.CheckAdapters");
  }
}

// The index belongs to the longer list: going from A, B to A, B, C reports 2, "<unknown>", C, and
// the way back reports 2, C, "<unknown>". With equal counts the lists are compared position by
// position.
void TPxIPAddrMon::DoStatusChanged() {
  if (!OnStatusChanged) return;
  const int previous = FPreviousIPAddresses.Count();
  if (FAdapterCount > previous) {
    for (int i = 0; i < FAdapterCount; ++i)
      if (FPreviousIPAddresses.IndexOf(FIPAddresses[i]) < 0)
        OnStatusChanged(this, i, Unknown, FIPAddresses[i]);
  } else if (FAdapterCount < previous) {
    for (int i = 0; i < previous; ++i)
      if (FIPAddresses.IndexOf(FPreviousIPAddresses[i]) < 0)
        OnStatusChanged(this, i, FPreviousIPAddresses[i], Unknown);
  } else {
    for (int i = 0; i < FAdapterCount; ++i)
      if (FPreviousIPAddresses[i] != FIPAddresses[i])
        OnStatusChanged(this, i, FPreviousIPAddresses[i], FIPAddresses[i]);
  }
}

}  // namespace Praxo
