// The scope guard: a clean-up that runs when a scope ends, by return or by exception alike.
#pragma once

#include <utility>

namespace Praxo {

/// Runs its action when it goes out of scope, unless Dismiss() was called. The action must not
/// raise (it may run while an exception unwinds); one that can raise belongs in a try block.
template <class TAction>
class TPxScopeGuard {
 public:
  explicit TPxScopeGuard(TAction action) : FAction(std::move(action)) {}
  ~TPxScopeGuard() {
    if (FActive) FAction();
  }
  TPxScopeGuard(const TPxScopeGuard&) = delete;
  TPxScopeGuard& operator=(const TPxScopeGuard&) = delete;

  /// The action will not run.
  void Dismiss() noexcept { FActive = false; }

 private:
  TAction FAction;
  bool FActive = true;
};

}  // namespace Praxo
