// The IP watchers: the history rules, and both watchers inside a network namespace of the test's
// own, where addresses of 192.0.2.0/24 (documentation addresses) are added to and removed from
// the loopback link with ip.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocols/netservices/PxIPAddrMon.h"
#include "Protocols/netservices/PxIPWatch.h"
#include "PxQueryTestUtil.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "core/PxThread.h"

using namespace Praxo;

namespace {

// Adds ("add") or removes ("del") an address of the loopback link.
void Address(const std::string& action, const std::string& address) {
  PxTest::ProcessResult ip =
      PxTest::RunProcess({"ip", "addr", action, address + "/32", "dev", "lo"});
  ASSERT_EQ(ip.ExitCode, 0) << ip.Err;
}

std::vector<std::string> Lines(const TStrings& list) {
  return {list.begin(), list.end()};
}

}  // namespace

TEST(PxIPWatch, HistoryRules) {
  PxTest::TempDir dir;
  TPxIPWatch watch;
  EXPECT_EQ(watch.HistoryFilename(), "iphist.dat");
  watch.SetHistoryFilename(dir.File("iphist.dat"));
  EXPECT_EQ(watch.MaxHistoryEntries(), 25);
  for (const char* ip : {"", "127.0.0.1", "::1", "10.0.0.1", "10.0.0.1", "10.0.0.2"})
    watch.AddToIPHistoryList(ip);
  EXPECT_EQ(Lines(watch.IPHistoryList()), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  for (int i = 3; i <= 10; ++i) watch.AddToIPHistoryList("10.0.0." + std::to_string(i));
  EXPECT_EQ(watch.IPHistoryList().Count(), 10);
  watch.SetMaxHistoryEntries(3);
  EXPECT_EQ(Lines(watch.IPHistoryList()),
            (std::vector<std::string>{"10.0.0.8", "10.0.0.9", "10.0.0.10"}));
  watch.AddToIPHistoryList("10.0.0.11");
  EXPECT_EQ(watch.IPHistoryList()[0], "10.0.0.9");

  watch.SaveHistory();
  EXPECT_EQ(PxTest::ReadFile(dir.File("iphist.dat")), "10.0.0.9\r\n10.0.0.10\r\n10.0.0.11\r\n");
  TPxIPWatch loaded;
  loaded.SetHistoryFilename(dir.File("iphist.dat"));
  loaded.LoadHistory();
  EXPECT_EQ(loaded.IPHistoryList().Count(), 3);
  EXPECT_EQ(loaded.PreviousIP(), "10.0.0.11");

  TPxIPWatch disabled;
  disabled.SetHistoryEnabled(false);
  disabled.SetHistoryFilename(dir.File("other.dat"));
  disabled.AddToIPHistoryList("10.0.0.1");
  disabled.SaveHistory();
  disabled.SetHistoryFilename(dir.File("iphist.dat"));
  disabled.LoadHistory();
  EXPECT_EQ(disabled.IPHistoryList().Count(), 0);
}

TEST(PxIPWatch, OnAndOffLineInNamespace) {
  if (!PxQueryTest::InNamespace()) {
    PxQueryTest::RunCurrentTestInNamespace();
    return;
  }
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("iphist.dat"), "192.0.2.9\n192.0.2.5\n");
  auto watch = std::make_unique<TPxIPWatch>();
  watch->SetHistoryFilename(dir.File("iphist.dat"));
  std::atomic<int> changes{0};
  watch->OnStatusChanged = [&changes](TPxBaseComponent*) { ++changes; };
  watch->LoadHistory();
  EXPECT_EQ(watch->PreviousIP(), "192.0.2.5");

  // Only loopback addresses: never on line.
  EXPECT_FALSE(watch->ForceCheck());
  EXPECT_EQ(watch->CurrentIP(), "127.0.0.1");
  EXPECT_EQ(changes, 0);

  // Back on line with the last address of the loaded history: that entry is the present one.
  Address("add", "192.0.2.5");
  EXPECT_TRUE(watch->ForceCheck());
  EXPECT_EQ(watch->CurrentIP(), "192.0.2.5");
  EXPECT_EQ(watch->PreviousIP(), "192.0.2.9");
  EXPECT_EQ(Lines(watch->IPHistoryList()), std::vector<std::string>{"192.0.2.9"});
  EXPECT_EQ(changes, 1);

  // Off line, driven by the timer thread this time.
  watch->SetWatchInterval(100);
  watch->SetActive(true);
  Address("del", "192.0.2.5");
  EXPECT_TRUE(PxTest::WaitUntil([&] { return changes == 2; }));
  watch->SetActive(false);
  EXPECT_FALSE(watch->IsOnline());
  EXPECT_EQ(watch->PreviousIP(), "192.0.2.5");
  EXPECT_EQ(Lines(watch->IPHistoryList()), (std::vector<std::string>{"192.0.2.9", "192.0.2.5"}));

  // On line again; the destructor puts the present address into the saved history.
  Address("add", "192.0.2.6");
  EXPECT_TRUE(watch->ForceCheck());
  watch.reset();
  EXPECT_EQ(PxTest::ReadFile(dir.File("iphist.dat")), "192.0.2.9\r\n192.0.2.5\r\n192.0.2.6\r\n");
  EXPECT_EQ(changes, 3);
}

TEST(PxIPWatch, StoppingWhileAnEventWaitsForTheMainThread) {
  // With a queue synchronizer, the timer's check waits for the main thread to pump; stopping
  // from the main thread must let it through instead of waiting for it forever.
  auto queue = std::make_shared<TPxQueueSynchronizer>();
  PxSetSynchronizer(queue);
  {
    TPxIPWatch watch;
    watch.SetHistoryEnabled(false);
    watch.SetWatchInterval(10);
    watch.SetActive(true);
    EXPECT_TRUE(PxTest::WaitUntil([&] { return queue->PendingCount() > 0; }));
    watch.SetActive(false);
    EXPECT_EQ(queue->PendingCount(), 0u);
    TPxIPAddrMon monitor;
    monitor.SetInterval(10);
    monitor.SetActive(true);
    EXPECT_TRUE(PxTest::WaitUntil([&] { return queue->PendingCount() > 0; }));
  }
  EXPECT_EQ(queue->PendingCount(), 0u);  // the monitor's destructor let its check through
  PxSetSynchronizer(nullptr);
}

TEST(PxIPAddrMon, AddressesComeAndGoInNamespace) {
  if (!PxQueryTest::InNamespace()) {
    PxQueryTest::RunCurrentTestInNamespace();
    return;
  }
  struct TEvent {
    int Adapter;
    std::string Old, New;
  };
  std::mutex lock;
  std::vector<TEvent> events;
  TPxIPAddrMon monitor;
  EXPECT_EQ(monitor.Interval(), 500u);
  monitor.OnStatusChanged = [&](TPxIPAddrMon*, int adapter, const std::string& oldIP,
                                const std::string& newIP) {
    std::lock_guard guard(lock);
    events.push_back({adapter, oldIP, newIP});
  };
  auto taken = [&] {
    std::lock_guard guard(lock);
    return std::move(events);
  };
  monitor.SetInterval(100);
  monitor.SetActive(true);
  const int before = monitor.AdapterCount();
  EXPECT_GE(before, 1);

  Address("add", "192.0.2.7");
  ASSERT_TRUE(PxTest::WaitUntil([&] {
    std::lock_guard guard(lock);
    return !events.empty();
  }));
  std::vector<TEvent> added = taken();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].Old, "<unknown>");
  EXPECT_EQ(added[0].New, "192.0.2.7");
  EXPECT_EQ(monitor.IPAddresses()[added[0].Adapter], "192.0.2.7");
  monitor.SetActive(false);

  Address("del", "192.0.2.7");
  monitor.ForceCheck();
  std::vector<TEvent> removed = taken();
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].Adapter, added[0].Adapter);
  EXPECT_EQ(removed[0].Old, "192.0.2.7");
  EXPECT_EQ(removed[0].New, "<unknown>");
  EXPECT_EQ(monitor.AdapterCount(), before);
  monitor.ForceCheck();
  EXPECT_TRUE(taken().empty());  // nothing changed
}
