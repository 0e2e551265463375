// Threads of the library, thread groups, the synchronizer and small thread-safe values.
//
// A TPxThread runs its Run() repeatedly (or once when Loop is false) on a thread of its own.
// No thread is ever detached: a "self-freeing" thread (FreeOnTerminate) belongs to a thread group
// (its owner's, or the process-wide one) that joins and deletes it once its work has ended, and
// that terminates and joins every member when it goes.
//
// Synchronize runs a call "on the main thread" through the installed synchronizer: by default the
// call runs on the calling thread while one process-wide recursive lock is held, so synchronized
// calls never overlap, the caller waits and exceptions reach it. An application with a main loop
// installs a TPxQueueSynchronizer and pumps it with PxCheckSynchronize. With the default, a long
// synchronized call (a zone copy, say) holds the process-wide lock for its whole run and delays
// every other synchronized call meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <pthread.h>

namespace Praxo {

class TPxThreadGroup;

// ---------------------------------------------------------------------------------------------
// The synchronizer

class TPxSynchronizer {
 public:
  virtual ~TPxSynchronizer() = default;
  /// Runs the call "on the main thread" and returns after it ran; its exception reaches the caller.
  virtual void Synchronize(const std::function<void()>& method) = 0;
  /// Pumps pending calls when the synchronizer is a queue; runs nothing otherwise. Returns whether
  /// a call ran. Only meaningful on the main thread.
  virtual bool CheckSynchronize(int timeoutMs) {
    (void)timeoutMs;
    return false;
  }
  /// Whether the calling thread is the synchronizer's main thread.
  virtual bool IsMainThread() const { return false; }
};

/// Runs the call on the calling thread under one process-wide recursive lock (the default).
class TPxInlineSynchronizer : public TPxSynchronizer {
 public:
  void Synchronize(const std::function<void()>& method) override;
};

/// Queues the call for the main thread (the thread that created the synchronizer, or the one given)
/// and blocks the caller until the application pumps the queue with CheckSynchronize. A call made
/// on the main thread itself runs at once. Cancel (and destruction) ends every pending call with
/// EAbort in its waiting thread.
class TPxQueueSynchronizer : public TPxSynchronizer {
 public:
  TPxQueueSynchronizer();
  explicit TPxQueueSynchronizer(std::thread::id mainThread);
  ~TPxQueueSynchronizer() override;

  void Synchronize(const std::function<void()>& method) override;
  bool CheckSynchronize(int timeoutMs) override;
  bool IsMainThread() const override;
  void Cancel();
  std::size_t PendingCount() const;

 private:
  struct TCall;
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::shared_ptr<TCall>> FQueue;
  std::thread::id FMainThread;
  bool FCancelled = false;
};

/// Installs a synchronizer (nullptr restores the default inline one). A queue synchronizer that is
/// replaced is cancelled, so no thread waits for it forever.
void PxSetSynchronizer(std::shared_ptr<TPxSynchronizer> synchronizer);
std::shared_ptr<TPxSynchronizer> PxGetSynchronizer();
/// Runs the call through the installed synchronizer.
void PxSynchronize(const std::function<void()>& method);
/// Pumps the installed synchronizer (call it from the application's main loop). Returns whether a
/// call ran.
bool PxCheckSynchronize(int timeoutMs = 0);

// ---------------------------------------------------------------------------------------------
// Threads

enum class TPxThreadStopMode { smTerminate, smSuspend };

enum class TPxThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

class TPxThread {
 public:
  /// Every thread is created suspended and starts with Start(): a base constructor cannot start a
  /// thread that calls the derived Run(), so "created running" is construction followed by Start().
  explicit TPxThread(bool loop = true, std::string name = {});
  /// Terminates the thread and waits for it. A derived class whose thread may still run when it is
  /// destroyed calls StopOnDestroy() in its own destructor (the base destructor runs after its
  /// members are gone).
  virtual ~TPxThread();

  TPxThread(const TPxThread&) = delete;
  TPxThread& operator=(const TPxThread&) = delete;

  /// Starts the thread, or resumes a thread stopped in suspend mode.
  void Start();
  /// Ends the loop: in terminate mode the thread terminates; in suspend mode it pauses after the
  /// current Run until Start is called again.
  void Stop();
  /// Asks the thread to end; wakes SleepFor. Derived classes extend it to wake a blocking call.
  virtual void Terminate();
  void TerminateAndWaitFor();
  /// Waits until the thread function returned. On the synchronizer's main thread the queue is
  /// pumped while waiting, so a thread blocked in Synchronize can finish.
  void WaitFor();

  bool Terminated() const;
  bool Stopped() const;    ///< the loop is not running (suspended, not started or ended)
  bool Suspended() const;  ///< waiting for Start
  bool Finished() const;   ///< the thread function has returned

  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  TPxThreadStopMode StopMode() const { return FStopMode; }
  void SetStopMode(TPxThreadStopMode value) { FStopMode = value; }
  TPxThreadPriority Priority() const { return FPriority; }
  void SetPriority(TPxThreadPriority value);
  const std::string& Name() const { return FName; }
  void SetName(std::string value) { FName = std::move(value); }
  /// Stack size of the thread in bytes (0: the library's default); set it before Start.
  std::size_t StackSize() const { return FStackSize; }
  void SetStackSize(std::size_t value) { FStackSize = value; }

  /// A self-freeing thread is handed, when it starts, to its group (the process-wide one when none
  /// is set), which deletes it after its function returned. Such an object must be created with new
  /// and must not be touched by its creator after Start.
  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
  TPxThreadGroup* ThreadGroup() const { return FGroup; }
  void SetThreadGroup(TPxThreadGroup* group) { FGroup = group; }

  /// The exception that ended the thread (from Run, BeforeRun or AfterRun), if any.
  std::exception_ptr FatalException() const;

  /// Waits up to ms milliseconds; returns false at once when the thread is terminated.
  bool SleepFor(int ms);

  /// Runs the call through the installed synchronizer.
  void Synchronize(const std::function<void()>& method) { PxSynchronize(method); }

  /// The TPxThread running the calling code, or nullptr.
  static TPxThread* CurrentThread();

 protected:
  /// Terminates the thread and waits for it, from a destructor (a thread cannot wait for itself:
  /// then it returns at once). A failing wait goes to the ignored-exception handler. Debug
  /// builds abort when a derived thread is still running once a base destructor is reached.
  void StopOnDestroy() noexcept;
  virtual void Run() = 0;
  /// Run once before the loop starts and once after it ended (also after an exception).
  virtual void BeforeRun() {}
  virtual void AfterRun() {}
  /// Called for an exception from Run (silent exceptions excepted: they end the loop quietly).
  /// True keeps looping; false ends the thread.
  virtual bool HandleRunException(const std::exception& e);

 private:
  friend class TPxThreadGroup;
  static void* ThreadEntry(void* self);
  void Execute();
  void Join();

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  pthread_t FHandle{};
  bool FCreated = false;
  bool FJoined = false;
  bool FStarted = false;
  bool FSuspended = true;
  bool FTerminated = false;
  bool FFinished = false;
  bool FLoop = true;
  TPxThreadStopMode FStopMode = TPxThreadStopMode::smTerminate;
  TPxThreadPriority FPriority = TPxThreadPriority::tpNormal;
  std::string FName;
  std::size_t FStackSize = 0;
  bool FFreeOnTerminate = false;
  TPxThreadGroup* FGroup = nullptr;
  std::exception_ptr FFatal;
  const std::type_info* FStartedAs = nullptr;  ///< the class that started the thread
};

/// A thread running a function object (for small jobs that need no class of their own).
class TPxFunctionThread : public TPxThread {
 public:
  explicit TPxFunctionThread(std::function<void(TPxThread&)> body, bool loop = false,
                             std::string name = {});
  ~TPxFunctionThread() override;

 protected:
  void Run() override;

 private:
  std::function<void(TPxThread&)> FBody;
};

/// Owns self-freeing threads: each member is joined and deleted after its function returned (at the
/// next Add, Reap or WaitForAll, or at once by the process-wide group's reaper). Destruction
/// terminates every member and waits for all of them.
class TPxThreadGroup {
 public:
  TPxThreadGroup();
  ~TPxThreadGroup();
  TPxThreadGroup(const TPxThreadGroup&) = delete;
  TPxThreadGroup& operator=(const TPxThreadGroup&) = delete;

  /// Starts a thread as a member (sets FreeOnTerminate and the group): the group owns it now.
  void Start(TPxThread* thread);
  void TerminateAll();
  /// Waits until every member has ended and has been deleted.
  void WaitForAll();
  /// Joins and deletes the members that have ended.
  void Reap();
  /// Members not yet deleted.
  std::size_t Count() const;

  /// The group of self-freeing threads without an owner group.
  static TPxThreadGroup& Global();

 private:
  friend class TPxThread;
  void Adopt(TPxThread* thread);
  void MemberFinished(TPxThread* thread);
  void ReaperLoop();

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TPxThread*> FMembers;
  std::vector<TPxThread*> FFinished;
  bool FHasReaper = false;
  bool FStopReaper = false;
  std::thread FReaper;
};

// ---------------------------------------------------------------------------------------------
// Thread-safe values

/// A recursive critical section with Lock/Unlock (usable with std::lock_guard as well).
class TPxThreadSafe {
 public:
  virtual ~TPxThreadSafe() = default;
  void Lock() const { FCriticalSection.lock(); }
  void Unlock() const { FCriticalSection.unlock(); }
  void lock() const { Lock(); }
  void unlock() const { Unlock(); }

 protected:
  mutable std::recursive_mutex FCriticalSection;
};

class TPxThreadSafeBoolean : public TPxThreadSafe {
 public:
  explicit TPxThreadSafeBoolean(bool value = false) : FValue(value) {}
  bool Value() const;
  void SetValue(bool value);
  /// Sets the value and returns the previous one (atomically).
  bool Exchange(bool value);
  bool Toggle();

 private:
  bool FValue;
};

class TPxThreadSafeInteger : public TPxThreadSafe {
 public:
  explicit TPxThreadSafeInteger(std::int64_t value = 0) : FValue(value) {}
  std::int64_t Value() const;
  void SetValue(std::int64_t value);
  std::int64_t Increment();
  std::int64_t Decrement();

 private:
  std::int64_t FValue;
};

/// A locked list of non-owned objects (for example the running transfer threads of a server).
template <class T>
class TPxThreadSafeObjectList : public TPxThreadSafe {
 public:
  void Add(T* item) {
    std::lock_guard guard(*this);
    FItems.push_back(item);
  }
  void Remove(T* item) {
    std::lock_guard guard(*this);
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
      if (*it == item) {
        FItems.erase(it);
        return;
      }
    }
  }
  bool Contains(T* item) const {
    std::lock_guard guard(*this);
    for (T* i : FItems)
      if (i == item) return true;
    return false;
  }
  std::size_t Count() const {
    std::lock_guard guard(*this);
    return FItems.size();
  }
  bool IsCountLessThan(std::size_t value) const { return Count() < value; }
  void Clear() {
    std::lock_guard guard(*this);
    FItems.clear();
  }
  /// A snapshot of the items taken under the lock.
  std::vector<T*> Items() const {
    std::lock_guard guard(*this);
    return FItems;
  }
  /// Calls fn for each item while holding the lock.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    std::lock_guard guard(*this);
    for (T* i : FItems) fn(i);
  }

 private:
  std::vector<T*> FItems;
};

}  // namespace Praxo
