/*
 * Worker threads run here as pthreads whose state flags are guarded by a lock and a condition
 * variable per thread. Start creates the pthread, Execute drives BeforeRun, Run and AfterRun, and
 * WaitFor waits for FFinished and then joins. Self-freeing threads are adopted by a group before
 * they start, report to it as their last act, and are joined and deleted by Reap. Calls meant for
 * the main thread pass through one replaceable synchronizer, which waiting code also pumps so that
 * a worker blocked in such a call can end. Where both locks are needed, a group's lock is taken
 * before a thread's.
 */
#include "core/PxThread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "core/PxExceptionCore.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxResString.h"
#include "rtl/PxSysUtils.h"
#include "system/PxException.h"

namespace Praxo {

namespace {

// The library's default thread stack: modest, but large enough for sanitized builds.
constexpr std::size_t DefaultStackSize = 2 * 1024 * 1024;

// These live until the process ends (never destroyed): threads that the process-wide group joins
// at exit still use them.
std::recursive_mutex& MainThreadLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::mutex& SynchronizerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<TPxSynchronizer>& InstalledSynchronizer() {
  static auto* installed =
      new std::shared_ptr<TPxSynchronizer>(std::make_shared<TPxInlineSynchronizer>());
  return *installed;
}

thread_local TPxThread* GCurrentThread = nullptr;

// The zeroed param is required: SCHED_IDLE, SCHED_BATCH and SCHED_OTHER accept only a static
// priority of 0. Priorities above tpNormal fall to the default branch and leave the thread's
// scheduling as it is.
void ApplyPriority(pthread_t handle, TPxThreadPriority priority) {
  // Best effort: the higher priorities need privileges that a library does not ask for.
  sched_param param{};
  switch (priority) {
    case TPxThreadPriority::tpIdle:
    case TPxThreadPriority::tpLowest:
      (void)pthread_setschedparam(handle, SCHED_IDLE, &param);
      break;
    case TPxThreadPriority::tpLower:
      (void)pthread_setschedparam(handle, SCHED_BATCH, &param);
      break;
    case TPxThreadPriority::tpNormal:
      (void)pthread_setschedparam(handle, SCHED_OTHER, &param);
      break;
    default:
      break;
  }
}

bool IsSilent(const std::exception& e) {
  return dynamic_cast<const EAbort*>(&e) != nullptr ||
         dynamic_cast<const EPxSilentException*>(&e) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Synchronizers

void TPxInlineSynchronizer::Synchronize(const std::function<void()>& method) {
  // The lock is recursive so that a synchronized method may itself call Synchronize on the same
  // thread without deadlocking.
  std::lock_guard guard(MainThreadLock());
  method();
}

// One queued call, shared by the waiting thread and the pump. Done and Error are the result: the
// waiter reads them under FLock once Done is set.
struct TPxQueueSynchronizer::TCall {
  std::function<void()> Method;
  bool Done = false;
  std::exception_ptr Error;
};

TPxQueueSynchronizer::TPxQueueSynchronizer() : FMainThread(std::this_thread::get_id()) {}

TPxQueueSynchronizer::TPxQueueSynchronizer(std::thread::id mainThread) : FMainThread(mainThread) {}

TPxQueueSynchronizer::~TPxQueueSynchronizer() {
  Cancel();
}

bool TPxQueueSynchronizer::IsMainThread() const {
  return std::this_thread::get_id() == FMainThread;
}

void TPxQueueSynchronizer::Synchronize(const std::function<void()>& method) {
  // Queueing here would deadlock, since the main thread is the one that has to pump the queue.
  // This path also ignores FCancelled, so main-thread calls still run after Cancel.
  if (IsMainThread()) {
    method();
    return;
  }
  auto call = std::make_shared<TCall>();
  call->Method = method;
  std::unique_lock lock(FLock);
  if (FCancelled) throw EAbort(LoadResString(PxResourceStringsCore::RSSynchronizeCancelled));
  FQueue.push_back(call);
  // Pump and waiters share one condition variable, so every notification wakes all of them and
  // each rechecks its own predicate.
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return call->Done; });
  if (call->Error) std::rethrow_exception(call->Error);
}

bool TPxQueueSynchronizer::CheckSynchronize(int timeoutMs) {
  std::deque<std::shared_ptr<TCall>> calls;
  {
    std::unique_lock lock(FLock);
    if (FQueue.empty() && timeoutMs > 0)
      FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return !FQueue.empty() || FCancelled; });
    // The whole queue is taken at once and run without the lock, so a method may take its time and
    // other threads can keep queueing. Calls added meanwhile wait for the next pump.
    calls.swap(FQueue);
  }
  for (auto& call : calls) {
    try {
      call->Method();
    } catch (...) {
      call->Error = std::current_exception();
    }
    // The waiting thread owns the finished call: the pump lets go of it before the waiter can
    // wake, so the call and the exception it carries end on the waiting thread, after it handled
    // them. The C++ run-time counts an exception's references with atomics that ThreadSanitizer
    // does not see; a last release here would look to it like a race with the waiter's handler.
    std::lock_guard lock(FLock);
    call->Done = true;
    FChanged.notify_all();
    call.reset();
  }
  // The entries were reset but not removed, so a non-empty deque still means that at least one
  // call ran.
  return !calls.empty();
}

// Only calls still in the queue are ended. One that a pump has already taken runs to its end and
// reports its own result. After this, Synchronize from another thread throws EAbort at once, which
// Execute treats as silent, so a worker that lets it escape from Run ends without a
// FatalException.
void TPxQueueSynchronizer::Cancel() {
  std::lock_guard lock(FLock);
  FCancelled = true;
  for (auto& call : FQueue) {
    call->Error = std::make_exception_ptr(
        EAbort(LoadResString(PxResourceStringsCore::RSSynchronizeCancelled)));
    call->Done = true;
  }
  FQueue.clear();
  FChanged.notify_all();
}

std::size_t TPxQueueSynchronizer::PendingCount() const {
  std::lock_guard lock(FLock);
  return FQueue.size();
}

void PxSetSynchronizer(std::shared_ptr<TPxSynchronizer> synchronizer) {
  if (!synchronizer) synchronizer = std::make_shared<TPxInlineSynchronizer>();
  std::shared_ptr<TPxSynchronizer> old;
  {
    std::lock_guard lock(SynchronizerLock());
    old = std::exchange(InstalledSynchronizer(), std::move(synchronizer));
  }
  // Cancelled only after the new synchronizer is installed and the lock released, so threads woken
  // by it can call PxGetSynchronizer without blocking and get the new one.
  if (auto* queue = dynamic_cast<TPxQueueSynchronizer*>(old.get())) queue->Cancel();
}

std::shared_ptr<TPxSynchronizer> PxGetSynchronizer() {
  // Returns a counted reference, so a synchronizer replaced during a call stays alive until that
  // call has returned.
  std::lock_guard lock(SynchronizerLock());
  return InstalledSynchronizer();
}

void PxSynchronize(const std::function<void()>& method) {
  PxGetSynchronizer()->Synchronize(method);
}

bool PxCheckSynchronize(int timeoutMs) {
  return PxGetSynchronizer()->CheckSynchronize(timeoutMs);
}

// ---------------------------------------------------------------------------------------------
// TPxThread

TPxThread::TPxThread(bool loop, std::string name) : FLoop(loop), FName(std::move(name)) {}

TPxThread::~TPxThread() {
  StopOnDestroy();
}

void TPxThread::StopOnDestroy() noexcept {
  // A thread that destroys its own object would otherwise wait for an end it can never reach.
  if (GCurrentThread == this) return;  // cannot wait for itself
#ifndef NDEBUG
  {
    std::lock_guard lock(FLock);
    // Inside a destructor typeid(*this) names the class whose destructor is running, not the class
    // that was created. Comparing it with the type noted in Start tells whether derived parts are
    // already gone while the thread still runs.
    if (FCreated && !FFinished && FStartedAs != nullptr)
      detail::PxCheckStoppedOnDestroy(*FStartedAs, typeid(*this));
  }
#endif
  try {
    // Virtual calls from a destructor reach no further than the class being destroyed, so a
    // derived Terminate that wakes a blocking call takes effect only if that class's own
    // destructor calls StopOnDestroy.
    TerminateAndWaitFor();
  } catch (...) {
    PxIgnoreException("TPxThread.StopOnDestroy");
  }
}

void TPxThread::Start() {
  TPxThreadGroup* group = nullptr;
  {
    std::lock_guard lock(FLock);
    // For a thread already started this call only resumes it; one that has ended or been
    // terminated is never restarted.
    if (FCreated || FStarted) {
      if (FFinished || FTerminated) return;
      FSuspended = false;
      FChanged.notify_all();
      return;
    }
    FStarted = true;
    FStartedAs = &typeid(*this);
    if (FFreeOnTerminate) group = FGroup ? FGroup : &TPxThreadGroup::Global();
    FGroup = group;
  }
  // The group's lock is never taken while this thread's lock is held (the group takes them in
  // the other order when it terminates its members).
  if (group) group->Adopt(this);

  // The lock is held across pthread_create, so the new thread cannot pass its first wait in
  // Execute before FCreated is set. If Terminate came first, the thread is still created but
  // leaves without calling BeforeRun or Run.
  std::unique_lock lock(FLock);
  FSuspended = false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A stack size of 0 selects the 2 MB default and small values are raised: 10000 becomes 65536.
  pthread_attr_setstacksize(
      &attr, FStackSize ? std::max<std::size_t>(FStackSize, 65536) : DefaultStackSize);
  int rc = pthread_create(&FHandle, &attr, &TPxThread::ThreadEntry, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    FSuspended = true;
    // Undoes the start so that Start can be tried again, and takes the thread back out of the
    // group, which would otherwise wait for a member that never finishes.
    FStarted = false;
    lock.unlock();
    if (group) {
      std::lock_guard glock(group->FLock);
      auto& m = group->FMembers;
      m.erase(std::remove(m.begin(), m.end(), this), m.end());
    }
    throw EPxThreadCreateError(LoadResString(PxResourceStringsCore::RSThreadCreateError));
  }
  FCreated = true;
}

// In suspend mode only a flag is set: the current Run completes, then Execute calls AfterRun and
// waits for the next Start.
void TPxThread::Stop() {
  if (FStopMode == TPxThreadStopMode::smTerminate) {
    Terminate();
    return;
  }
  std::lock_guard lock(FLock);
  FSuspended = true;
  FChanged.notify_all();
}

void TPxThread::Terminate() {
  std::lock_guard lock(FLock);
  FTerminated = true;
  FChanged.notify_all();
}

void TPxThread::TerminateAndWaitFor() {
  Terminate();
  WaitFor();
}

void TPxThread::WaitFor() {
  if (GCurrentThread == this) return;
  {
    std::lock_guard lock(FLock);
    // A thread that was never created has nothing to wait for, which also lets an unstarted object
    // be destroyed without blocking.
    if (!FCreated) return;
  }
  auto sync = PxGetSynchronizer();
  // The main thread must not simply block here, because the worker may itself be waiting in
  // Synchronize for this thread. It alternates between checking FFinished and pumping for up to 10
  // ms.
  if (sync->IsMainThread()) {
    for (;;) {
      {
        std::lock_guard lock(FLock);
        if (FFinished) break;
      }
      sync->CheckSynchronize(10);
    }
  } else {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FFinished; });
  }
  Join();
}

void TPxThread::Join() {
  std::unique_lock lock(FLock);
  if (!FCreated || FJoined) return;
  // The flag is claimed under the lock so that pthread_join is called once per thread, as a second
  // join on the same handle is undefined.
  FJoined = true;
  pthread_t handle = FHandle;
  lock.unlock();
  pthread_join(handle, nullptr);
}

bool TPxThread::Terminated() const {
  std::lock_guard lock(FLock);
  return FTerminated;
}

bool TPxThread::Stopped() const {
  std::lock_guard lock(FLock);
  return FSuspended || FTerminated || FFinished;
}

bool TPxThread::Suspended() const {
  std::lock_guard lock(FLock);
  return FSuspended && !FTerminated;
}

bool TPxThread::Finished() const {
  std::lock_guard lock(FLock);
  return FFinished;
}

void TPxThread::SetPriority(TPxThreadPriority value) {
  std::lock_guard lock(FLock);
  FPriority = value;
  // Before creation the value is only stored and Execute applies it later; after the join the
  // handle is no longer valid.
  if (FCreated && !FJoined) ApplyPriority(FHandle, value);
}

std::exception_ptr TPxThread::FatalException() const {
  std::lock_guard lock(FLock);
  return FFatal;
}

// Returns true when the full time passed and false when terminated, so a loop can use it as its
// condition. With ms of 0 or less it only polls the flag.
bool TPxThread::SleepFor(int ms) {
  std::unique_lock lock(FLock);
  if (ms <= 0) return !FTerminated;
  return !FChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] { return FTerminated; });
}

TPxThread* TPxThread::CurrentThread() {
  return GCurrentThread;
}

bool TPxThread::HandleRunException(const std::exception& e) {
  (void)e;
  return false;
}

void* TPxThread::ThreadEntry(void* self) {
  static_cast<TPxThread*>(self)->Execute();
  return nullptr;
}

void TPxThread::Execute() {
  GCurrentThread = this;
  {
    // Linux limits thread names to 15 characters plus the terminator and rejects longer ones, so
    // the name is cut rather than lost.
    std::string shortName = FName.substr(0, 15);
    if (!shortName.empty()) pthread_setname_np(pthread_self(), shortName.c_str());
  }
  if (FPriority != TPxThreadPriority::tpNormal) ApplyPriority(pthread_self(), FPriority);

  auto runnable = [this] {
    std::lock_guard lock(FLock);
    return !FTerminated && !FSuspended;
  };
  auto fail = [this](std::exception_ptr error) {
    std::lock_guard lock(FLock);
    // The first error is kept: if Run throws and AfterRun then throws too, FatalException still
    // gives the one from Run.
    if (!FFatal) FFatal = error;
    FTerminated = true;
  };

  // Each pass is one active period. A looping thread that is suspended leaves the inner loop, runs
  // AfterRun and waits here, so BeforeRun runs again after every resume. Without FLoop there is a
  // single pass.
  for (;;) {
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [&] { return FTerminated || !FSuspended; });
      if (FTerminated) break;
    }
    try {
      BeforeRun();
      try {
        while (runnable()) {
          try {
            Run();
          } catch (const std::exception& e) {
            // A silent exception ends the thread through Terminate and records no error. For
            // others HandleRunException decides: true goes on to the FLoop check, so a non-looping
            // thread ends anyway.
            if (IsSilent(e) || !HandleRunException(e)) {
              if (!IsSilent(e))
                fail(std::current_exception());
              else
                Terminate();
              break;
            }
          }
          if (!FLoop) break;
        }
      } catch (...) {
        fail(std::current_exception());
      }
      AfterRun();
    } catch (...) {
      fail(std::current_exception());
    }
    if (!FLoop) break;
  }

  // Read before FFinished is published, because from then on a waiting owner may go ahead and
  // destroy the object.
  TPxThreadGroup* group = FFreeOnTerminate ? FGroup : nullptr;
  {
    std::lock_guard lock(FLock);
    FTerminated = true;
    FFinished = true;
    FChanged.notify_all();
  }
  GCurrentThread = nullptr;
  // Last touch of this object: a group may delete it from now on.
  if (group) group->MemberFinished(this);
}

// ---------------------------------------------------------------------------------------------
// TPxFunctionThread

TPxFunctionThread::TPxFunctionThread(std::function<void(TPxThread&)> body, bool loop,
                                     std::string name)
    : TPxThread(loop, std::move(name)), FBody(std::move(body)) {}

// Stops the thread while FBody still exists, since Run uses it.
TPxFunctionThread::~TPxFunctionThread() {
  StopOnDestroy();
}

void TPxFunctionThread::Run() {
  if (FBody) FBody(*this);
}

// ---------------------------------------------------------------------------------------------
// TPxThreadGroup

TPxThreadGroup::TPxThreadGroup() = default;

TPxThreadGroup::~TPxThreadGroup() {
  TerminateAll();
  WaitForAll();
  // The reaper is stopped only after WaitForAll, because in a group that has one it alone joins
  // and deletes the members.
  if (FReaper.joinable()) {
    {
      std::lock_guard lock(FLock);
      FStopReaper = true;
      FChanged.notify_all();
    }
    FReaper.join();
  }
}

TPxThreadGroup& TPxThreadGroup::Global() {
  // The group itself is a static object, so its destructor runs at process exit and ends the
  // remaining members; the reaper starts with the first use.
  static TPxThreadGroup* group = [] {
    static TPxThreadGroup global;
    global.FHasReaper = true;
    global.FReaper = std::thread([] { global.ReaperLoop(); });
    return &global;
  }();
  return *group;
}

void TPxThreadGroup::Start(TPxThread* thread) {
  // Finished members are cleared on each start, so a group without a reaper does not pile up ended
  // threads.
  Reap();
  thread->SetFreeOnTerminate(true);
  thread->SetThreadGroup(this);
  try {
    thread->Start();
  } catch (...) {
    delete thread;  // the group owns it from the call on, also when it cannot start
    throw;
  }
}

void TPxThreadGroup::Adopt(TPxThread* thread) {
  std::lock_guard lock(FLock);
  FMembers.push_back(thread);
}

// Runs on the ending thread, which cannot join itself. It stays in FMembers until Reap has joined
// and removed it, so Count still includes it.
void TPxThreadGroup::MemberFinished(TPxThread* thread) {
  std::lock_guard lock(FLock);
  FFinished.push_back(thread);
  FChanged.notify_all();
}

void TPxThreadGroup::TerminateAll() {
  std::lock_guard lock(FLock);
  for (TPxThread* t : FMembers) t->Terminate();
}

void TPxThreadGroup::Reap() {
  std::vector<TPxThread*> done;
  {
    std::lock_guard lock(FLock);
    // Taking the list under the lock gives each finished thread to exactly one caller, even when
    // several reap at once.
    done.swap(FFinished);
  }
  for (TPxThread* t : done) {
    // The thread may still be returning from MemberFinished, so it is joined before its object is
    // deleted. The group's lock is free meanwhile, as that thread may need it to get out.
    t->Join();
    {
      // Out of the member list before it goes, so that TerminateAll never meets a freed thread.
      std::lock_guard lock(FLock);
      FMembers.erase(std::remove(FMembers.begin(), FMembers.end(), t), FMembers.end());
    }
    delete t;
    std::lock_guard lock(FLock);
    FChanged.notify_all();
  }
}

void TPxThreadGroup::WaitForAll() {
  auto sync = PxGetSynchronizer();
  // On the main thread the loop pumps the synchronizer instead of sleeping, so members blocked in
  // Synchronize can finish.
  bool pump = sync->IsMainThread();
  for (;;) {
    if (!FHasReaper) Reap();
    {
      std::unique_lock lock(FLock);
      if (FMembers.empty()) return;
      if (!pump) {
        FChanged.wait_for(lock, std::chrono::milliseconds(50),
                          [&] { return FMembers.empty() || !FFinished.empty(); });
        continue;
      }
    }
    sync->CheckSynchronize(10);
  }
}

std::size_t TPxThreadGroup::Count() const {
  std::lock_guard lock(FLock);
  return FMembers.size();
}

void TPxThreadGroup::ReaperLoop() {
  for (;;) {
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [&] { return FStopReaper || !FFinished.empty(); });
      // A stop request is obeyed only once FFinished is empty, so threads already reported are
      // still joined and deleted.
      if (FStopReaper && FFinished.empty()) return;
    }
    Reap();
  }
}

// ---------------------------------------------------------------------------------------------
// Thread-safe values

bool TPxThreadSafeBoolean::Value() const {
  // The base class offers a const lock and unlock, so the object itself serves as the mutex here.
  // It is recursive, so a caller that holds Lock may still use these methods and combine several
  // into one atomic step.
  std::lock_guard guard(*this);
  return FValue;
}

void TPxThreadSafeBoolean::SetValue(bool value) {
  std::lock_guard guard(*this);
  FValue = value;
}

bool TPxThreadSafeBoolean::Exchange(bool value) {
  std::lock_guard guard(*this);
  return std::exchange(FValue, value);
}

// Returns the new value, unlike Exchange, which returns the old one.
bool TPxThreadSafeBoolean::Toggle() {
  std::lock_guard guard(*this);
  FValue = !FValue;
  return FValue;
}

std::int64_t TPxThreadSafeInteger::Value() const {
  std::lock_guard guard(*this);
  return FValue;
}

void TPxThreadSafeInteger::SetValue(std::int64_t value) {
  std::lock_guard guard(*this);
  FValue = value;
}

// Returns the value after the change: from 4 it gives 5, and concurrent callers each get a
// different result.
std::int64_t TPxThreadSafeInteger::Increment() {
  std::lock_guard guard(*this);
  return ++FValue;
}

std::int64_t TPxThreadSafeInteger::Decrement() {
  std::lock_guard guard(*this);
  return --FValue;
}

}  // namespace Praxo
