// The component roots: free notification between components, the loading state, and the work
// and status reporting of TPxComponent.
//
// Components are ordinary objects; each class's constructor sets its own defaults after its
// base's (the order overrides of an initializer rely on). They are neither copied nor moved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/PxClasses.h"

namespace Praxo {

enum class TOperation { opInsert, opRemove };

/// A persistent object, so that collections and other objects can name it as their owner.
class TPxBaseComponent : public TPersistent {
 public:
  TPxBaseComponent() = default;
  /// Tells every component linked by FreeNotification that this one goes (opRemove).
  virtual ~TPxBaseComponent();
  TPxBaseComponent(const TPxBaseComponent&) = delete;
  TPxBaseComponent& operator=(const TPxBaseComponent&) = delete;

  /// Links this component and other: when either is destroyed, the other's Notification is
  /// called with it and opRemove. A component that keeps a pointer to another calls
  /// other->FreeNotification(this) and clears the pointer in Notification.
  void FreeNotification(TPxBaseComponent* other);
  void RemoveFreeNotification(TPxBaseComponent* other);

  /// Bulk configuration: between BeginLoading and EndLoading GetIsLoading() is true; EndLoading
  /// calls Loaded.
  void BeginLoading() { ++FLoading; }
  void EndLoading();
  bool GetIsLoading() const noexcept { return FLoading > 0; }
  bool GetIsDesignTime() const noexcept { return false; }

  const std::string& Name() const noexcept { return FName; }
  void SetName(std::string name) { FName = std::move(name); }

 protected:
  /// Called (under the process-wide notification lock) when a linked component is destroyed.
  /// Overrides may only compare and clear their pointers here.
  virtual void Notification(TPxBaseComponent* component, TOperation operation);
  virtual void Loaded() {}

 private:
  std::vector<TPxBaseComponent*> FFreeNotifies;
  std::string FName;
  int FLoading = 0;
};

/// The base whose constructor does the component's set-up.
class TPxInitializerComponent : public TPxBaseComponent {
 public:
  TPxInitializerComponent() = default;
};

enum class TPxWorkMode { wmRead, wmWrite };

enum class TPxStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
  ftpTransfer,
  ftpReady,
  ftpAborted
};

using TPxWorkBeginEvent =
    std::function<void(TPxBaseComponent* sender, TPxWorkMode workMode, std::int64_t workCountMax)>;
using TPxWorkEvent =
    std::function<void(TPxBaseComponent* sender, TPxWorkMode workMode, std::int64_t workCount)>;
using TPxWorkEndEvent = std::function<void(TPxBaseComponent* sender, TPxWorkMode workMode)>;
using TPxStatusEvent =
    std::function<void(TPxBaseComponent* sender, TPxStatus status, const std::string& statusText)>;

/// A component that reports the progress of its work and its status.
///
/// Work phases nest: BeginWork inside a running phase of the same mode only counts a level, and
/// the events fire for the outermost phase. OnWork reports the bytes counted so far in the phase.
/// With a work target, work is reported by the target instead (as if it had done it).
class TPxComponent : public TPxInitializerComponent {
 public:
  TPxComponent() = default;
  ~TPxComponent() override;

  void BeginWork(TPxWorkMode workMode, std::int64_t size = 0);
  void DoWork(TPxWorkMode workMode, std::int64_t count);
  void EndWork(TPxWorkMode workMode);
  /// Work of this component is reported through target (nullptr: by this one).
  void SetWorkTarget(TPxComponent* target);
  TPxComponent* WorkTarget() const noexcept { return FWorkTarget; }

  TPxWorkBeginEvent OnWorkBegin;
  TPxWorkEvent OnWork;
  TPxWorkEndEvent OnWorkEnd;
  TPxStatusEvent OnStatus;

  /// Fires OnStatus with the kind's own text / with the given text.
  virtual void DoStatus(TPxStatus status);
  virtual void DoStatus(TPxStatus status, std::string_view text);

 protected:
  void Notification(TPxBaseComponent* component, TOperation operation) override;

 private:
  struct TWorkInfo {
    int Level = 0;
    std::int64_t Count = 0;
    std::int64_t Size = 0;
  };
  TWorkInfo& Info(TPxWorkMode mode) { return FWorkInfos[mode == TPxWorkMode::wmRead ? 0 : 1]; }
  TWorkInfo FWorkInfos[2];
  TPxComponent* FWorkTarget = nullptr;
};

/// The default text of a status kind.
std::string PxStatusText(TPxStatus status);

}  // namespace Praxo
