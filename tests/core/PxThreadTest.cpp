// Threads, thread groups, the synchronizer in both modes, thread-safe values.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/PxThread.h"
#include "rtl/PxSysUtils.h"
#include "system/PxException.h"

namespace Praxo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits (bounded) until the condition holds.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

class CountingThread : public TPxThread {
 public:
  std::atomic<int> Runs{0}, Before{0}, After{0}, Handled{0};
  int ThrowAt = -1;        // Run raises on this run
  bool KeepGoing = false;  // HandleRunException's answer
  bool Silent = false;     // raise a silent exception instead

  ~CountingThread() override { StopOnDestroy(); }

 protected:
  void BeforeRun() override { ++Before; }
  void AfterRun() override { ++After; }
  void Run() override {
    int n = ++Runs;
    if (n == ThrowAt) {
      if (Silent) throw EPxSilentException("quiet");
      throw std::runtime_error("boom");
    }
    SleepFor(1);
  }
  bool HandleRunException(const std::exception&) override {
    ++Handled;
    return KeepGoing;
  }
};

TEST(Thread, RunRepeatsUntilStopped) {
  CountingThread t;
  t.Start();
  ASSERT_TRUE(Eventually([&] { return t.Runs >= 3; }));
  t.Stop();  // terminate mode
  t.WaitFor();
  EXPECT_TRUE(t.Terminated());
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.Before, 1);
  EXPECT_EQ(t.After, 1);
  EXPECT_FALSE(t.FatalException());
}

TEST(Thread, WithoutLoopRunsOnce) {
  CountingThread t;
  t.SetLoop(false);
  t.Start();
  t.WaitFor();
  EXPECT_EQ(t.Runs, 1);
  EXPECT_EQ(t.After, 1);
}

TEST(Thread, RunExceptionsAndHandleRunException) {
  struct Case {
    const char* Name;
    bool KeepGoing;
    bool Silent;
    bool EndsAtTheFailure;
    int Handled;
    bool Fatal;
  } cases[] = {
      {"handler says stop", false, false, true, 1, true},
      {"handler says go on", true, false, false, 1, false},
      {"silent exception ends quietly", true, true, true, 0, false},
  };
  for (const Case& c : cases) {
    CountingThread t;
    t.ThrowAt = 2;
    t.KeepGoing = c.KeepGoing;
    t.Silent = c.Silent;
    t.Start();
    if (c.EndsAtTheFailure) {
      t.WaitFor();
      EXPECT_EQ(t.Runs, 2) << c.Name;
    } else {
      ASSERT_TRUE(Eventually([&] { return t.Runs >= 4; })) << c.Name;
      t.TerminateAndWaitFor();
    }
    EXPECT_EQ(t.Handled, c.Handled) << c.Name;
    EXPECT_EQ(t.After, 1) << c.Name << ": AfterRun runs after an exception too";
    EXPECT_EQ(static_cast<bool>(t.FatalException()), c.Fatal) << c.Name;
  }
}

TEST(Thread, SuspendModePausesAndResumes) {
  CountingThread t;
  t.SetStopMode(TPxThreadStopMode::smSuspend);
  t.Start();
  ASSERT_TRUE(Eventually([&] { return t.Runs >= 1; }));
  t.Stop();
  ASSERT_TRUE(Eventually([&] { return t.After == 1; }));
  int runs = t.Runs;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(t.Runs, runs);
  EXPECT_TRUE(t.Suspended());
  t.Start();
  ASSERT_TRUE(Eventually([&] { return t.Runs > runs; }));
  EXPECT_EQ(t.Before, 2);
  t.TerminateAndWaitFor();
}

TEST(Thread, SleepForEndsPromptlyOnTerminate) {
  std::atomic<bool> sleptFully{true};
  TPxFunctionThread t([&](TPxThread& self) { sleptFully = self.SleepFor(60000); });
  t.Start();
  std::this_thread::sleep_for(20ms);
  auto start = Clock::now();
  t.TerminateAndWaitFor();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_FALSE(sleptFully);
}

TEST(Thread, StackSizeAndNameAreApplied) {
  std::atomic<bool> ran{false};
  TPxFunctionThread t([&](TPxThread&) {
    char big[512 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    ran = big[sizeof big - 1] == 1;
  });
  t.SetStackSize(4 * 1024 * 1024);
  t.SetName("px-test-thread");
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(ran);
}

TEST(ThreadGroup, OwnsAndDeletesSelfFreeingThreads) {
  static std::atomic<int> alive{0};
  struct Worker : TPxThread {
    Worker() : TPxThread(false) { ++alive; }
    ~Worker() override { --alive; }
    void Run() override { SleepFor(5); }
  };
  {
    TPxThreadGroup group;
    for (int i = 0; i < 8; ++i) group.Start(new Worker);
    group.WaitForAll();
    EXPECT_EQ(group.Count(), 0u);
    EXPECT_EQ(alive, 0);
    // Members still running when the group goes are terminated and joined.
    struct Sleeper : TPxThread {
      Sleeper() { ++alive; }
      ~Sleeper() override { --alive; }
      void Run() override { SleepFor(60000); }
    };
    for (int i = 0; i < 3; ++i) group.Start(new Sleeper);
    ASSERT_TRUE(Eventually([&] { return alive == 3; }));
  }
  EXPECT_EQ(alive, 0);
}

TEST(ThreadGroup, GlobalGroupReapsThreadsWithoutOwner) {
  static std::atomic<int> alive{0};
  struct Worker : TPxThread {
    Worker() : TPxThread(false) { ++alive; }
    ~Worker() override { --alive; }
    void Run() override {}
  };
  auto* w = new Worker;
  w->SetFreeOnTerminate(true);
  w->Start();
  EXPECT_TRUE(Eventually([&] { return alive == 0; }));
}

TEST(Synchronizer, InlineModeSerialisesAndPassesExceptions) {
  PxSetSynchronizer(nullptr);
  std::atomic<int> inside{0}, overlap{0};
  auto body = [&] {
    if (++inside > 1) ++overlap;
    std::this_thread::sleep_for(2ms);
    --inside;
  };
  TPxFunctionThread a([&](TPxThread& t) {
    for (int i = 0; i < 20; ++i) t.Synchronize(body);
  });
  TPxFunctionThread b([&](TPxThread& t) {
    for (int i = 0; i < 20; ++i) t.Synchronize(body);
  });
  a.Start();
  b.Start();
  a.WaitFor();
  b.WaitFor();
  EXPECT_EQ(overlap, 0);

  std::string caught;
  TPxFunctionThread c([&](TPxThread& t) {
    try {
      t.Synchronize([] { throw EPxException("from the main thread"); });
    } catch (const EPxException& e) {
      caught = e.Message();
    }
  });
  c.Start();
  c.WaitFor();
  EXPECT_EQ(caught, "from the main thread");
}

TEST(Synchronizer, QueueModeRunsOnTheMainThreadAndWaitForPumps) {
  auto queue = std::make_shared<TPxQueueSynchronizer>();
  PxSetSynchronizer(queue);
  std::thread::id ranOn;
  std::string caught;
  TPxFunctionThread t([&](TPxThread& self) {
    self.Synchronize([&] { ranOn = std::this_thread::get_id(); });
    try {
      self.Synchronize([] { throw EPxException("queued failure"); });
    } catch (const EPxException& e) {
      caught = e.Message();
    }
  });
  t.Start();
  // The thread waits in Synchronize; WaitFor on the main thread pumps the queue, so it ends.
  t.WaitFor();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(caught, "queued failure");

  // Replacing the queue cancels a waiting call with the silent abort.
  std::atomic<bool> aborted{false};
  TPxFunctionThread w([&](TPxThread& self) {
    try {
      self.Synchronize([] {});
    } catch (const EAbort&) {
      aborted = true;
    }
  });
  w.Start();
  ASSERT_TRUE(Eventually([&] { return queue->PendingCount() == 1; }));
  PxSetSynchronizer(nullptr);
  w.WaitFor();
  EXPECT_TRUE(aborted);
}

// An exception that records the thread that destroyed it.
class ERecordsItsEnd : public std::exception {
 public:
  explicit ERecordsItsEnd(std::atomic<std::thread::id>* endedOn) : FEndedOn(endedOn) {}
  ~ERecordsItsEnd() override { FEndedOn->store(std::this_thread::get_id()); }

 private:
  std::atomic<std::thread::id>* FEndedOn;
};

TEST(Synchronizer, QueuedFailureEndsOnItsWaitingThread) {
  // The pump hands a finished call back to the waiting thread whole: the exception it carries is
  // destroyed there, after the waiter handled it, even when the pump is still busy with the rest
  // of its batch. (The run-time counts an exception's references with atomics that thread
  // checkers do not see, so a release on the pump's side would look like a race with the
  // waiter's handler.)
  auto queue = std::make_shared<TPxQueueSynchronizer>();
  PxSetSynchronizer(queue);
  struct TRestore {
    ~TRestore() { PxSetSynchronizer(nullptr); }
  } restore;
  std::atomic<std::thread::id> endedOn{}, failingThread{};
  std::atomic<bool> handled{false};
  TPxFunctionThread failing([&](TPxThread& self) {
    failingThread = std::this_thread::get_id();
    try {
      self.Synchronize([&] { throw ERecordsItsEnd(&endedOn); });
    } catch (const ERecordsItsEnd&) {
    }
    handled = true;
  });
  // The second call of the same batch keeps the pump busy until the first waiter is done.
  TPxFunctionThread second([&](TPxThread& self) {
    self.Synchronize([&] { (void)Eventually([&] { return handled.load(); }); });
  });
  failing.Start();
  ASSERT_TRUE(Eventually([&] { return queue->PendingCount() == 1; }));
  second.Start();
  ASSERT_TRUE(Eventually([&] { return queue->PendingCount() == 2; }));
  EXPECT_TRUE(queue->CheckSynchronize(0));
  failing.WaitFor();
  second.WaitFor();
  EXPECT_TRUE(handled);
  EXPECT_EQ(endedOn.load(), failingThread.load());
}

TEST(ThreadSafe, ValuesAndList) {
  TPxThreadSafeBoolean flag;
  EXPECT_FALSE(flag.Value());
  EXPECT_FALSE(flag.Exchange(true));
  EXPECT_TRUE(flag.Value());
  // Its lock serialises a job (and is re-entrant for its holder).
  flag.Lock();
  flag.SetValue(false);
  flag.Unlock();

  TPxThreadSafeInteger counter;
  TPxThreadSafeObjectList<int> list;
  int items[4];
  TPxFunctionThread a([&](TPxThread&) {
    for (int i = 0; i < 1000; ++i) counter.Increment();
    list.Add(&items[0]);
    list.Add(&items[1]);
  });
  TPxFunctionThread b([&](TPxThread&) {
    for (int i = 0; i < 1000; ++i) counter.Increment();
    list.Add(&items[2]);
    list.Add(&items[3]);
  });
  a.Start();
  b.Start();
  a.WaitFor();
  b.WaitFor();
  EXPECT_EQ(counter.Value(), 2000);
  EXPECT_EQ(list.Count(), 4u);
  list.Remove(&items[1]);
  EXPECT_FALSE(list.Contains(&items[1]));
  EXPECT_TRUE(list.IsCountLessThan(4));
}

}  // namespace
}  // namespace Praxo
