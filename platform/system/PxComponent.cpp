/*
 * Links components in pairs so that the destruction of one is reported to the other, and passes
 * progress and status reports to event handlers. SetWorkTarget uses such a link so that
 * Notification can drop the pointer when the target goes. While a target is set, BeginWork, DoWork
 * and EndWork hand the call on, and the component at the end of the chain keeps the level and
 * count for each work mode. Status reports are not forwarded.
 */
#include "system/PxComponent.h"

#include <algorithm>
#include <mutex>

#include "system/PxResourceStringsSystem.h"

namespace Praxo {

using namespace PxResourceStringsSystem;

namespace {

// One lock for every free-notification link, so that two components that go at once on two
// threads cannot meet a half-removed link. Recursive: Notification may unlink.
std::recursive_mutex& NotifyLock() {
  static std::recursive_mutex lock;
  return lock;
}

void Unlink(std::vector<TPxBaseComponent*>& list, TPxBaseComponent* c) {
  list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

}  // namespace

// Runs after the derived parts are gone, so a receiver of opRemove should compare the pointer, not
// call into the object. Each round takes the last link afresh, because Notification may change
// FFreeNotifies.
TPxBaseComponent::~TPxBaseComponent() {
  std::lock_guard<std::recursive_mutex> guard(NotifyLock());
  while (!FFreeNotifies.empty()) {
    TPxBaseComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    Unlink(other->FFreeNotifies, this);
    other->Notification(this, TOperation::opRemove);
  }
}

// The link is entered on both sides, so either component can go first; the searches keep a
// repeated call from adding duplicates.
void TPxBaseComponent::FreeNotification(TPxBaseComponent* other) {
  if (!other || other == this) return;
  std::lock_guard<std::recursive_mutex> guard(NotifyLock());
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end())
    FFreeNotifies.push_back(other);
  if (std::find(other->FFreeNotifies.begin(), other->FFreeNotifies.end(), this) ==
      other->FFreeNotifies.end())
    other->FFreeNotifies.push_back(this);
}

void TPxBaseComponent::RemoveFreeNotification(TPxBaseComponent* other) {
  if (!other) return;
  std::lock_guard<std::recursive_mutex> guard(NotifyLock());
  Unlink(FFreeNotifies, other);
  Unlink(other->FFreeNotifies, this);
}

// Loaded runs only when the outermost load ends; a surplus call does nothing.
void TPxBaseComponent::EndLoading() {
  if (FLoading > 0 && --FLoading == 0) Loaded();
}

void TPxBaseComponent::Notification(TPxBaseComponent*, TOperation) {}

// ---------------------------------------------------------------------------------------------

TPxComponent::~TPxComponent() = default;

void TPxComponent::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component == FWorkTarget) FWorkTarget = nullptr;
  TPxInitializerComponent::Notification(component, operation);
}

void TPxComponent::SetWorkTarget(TPxComponent* target) {
  // A component aimed at itself would forward its work calls to itself without end.
  if (target == this) target = nullptr;
  if (FWorkTarget == target) return;
  if (FWorkTarget) RemoveFreeNotification(FWorkTarget);
  FWorkTarget = target;
  if (FWorkTarget) FreeNotification(FWorkTarget);
}

void TPxComponent::BeginWork(TPxWorkMode workMode, std::int64_t size) {
  if (FWorkTarget) {
    FWorkTarget->BeginWork(workMode, size);
    return;
  }
  TWorkInfo& info = Info(workMode);
  // Nested calls only raise the level and keep Count and Size. After a begin with size 100 and 30
  // done, a nested begin with size 50 and 20 more done reports a total of 50.
  if (++info.Level > 1) return;
  info.Count = 0;
  info.Size = size;
  if (OnWorkBegin) OnWorkBegin(this, workMode, size);
}

void TPxComponent::DoWork(TPxWorkMode workMode, std::int64_t count) {
  if (FWorkTarget) {
    FWorkTarget->DoWork(workMode, count);
    return;
  }
  TWorkInfo& info = Info(workMode);
  if (info.Level == 0) return;
  info.Count += count;
  if (OnWork) OnWork(this, workMode, info.Count);
}

void TPxComponent::EndWork(TPxWorkMode workMode) {
  if (FWorkTarget) {
    FWorkTarget->EndWork(workMode);
    return;
  }
  TWorkInfo& info = Info(workMode);
  // A surplus EndWork is ignored, which keeps Level from going below 0.
  if (info.Level == 0) return;
  if (--info.Level > 0) return;
  if (OnWorkEnd) OnWorkEnd(this, workMode);
}

void TPxComponent::DoStatus(TPxStatus status) {
  DoStatus(status, PxStatusText(status));
}

void TPxComponent::DoStatus(TPxStatus status, std::string_view text) {
  if (OnStatus) OnStatus(this, status, std::string(text));
}

// hsStatusText has no standard text and gives an empty string, as does a value outside the cases.
std::string PxStatusText(TPxStatus status) {
  switch (status) {
    case TPxStatus::hsResolving:
      return LoadResString(RSStatusResolving);
    case TPxStatus::hsConnecting:
      return LoadResString(RSStatusConnecting);
    case TPxStatus::hsConnected:
      return LoadResString(RSStatusConnected);
    case TPxStatus::hsDisconnecting:
      return LoadResString(RSStatusDisconnecting);
    case TPxStatus::hsDisconnected:
      return LoadResString(RSStatusDisconnected);
    case TPxStatus::hsStatusText:
      return {};
    case TPxStatus::ftpTransfer:
      return LoadResString(RSStatusTransfer);
    case TPxStatus::ftpReady:
      return LoadResString(RSStatusReady);
    case TPxStatus::ftpAborted:
      return LoadResString(RSStatusAborted);
  }
  return {};
}

}  // namespace Praxo
