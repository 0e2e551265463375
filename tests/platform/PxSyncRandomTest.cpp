/*
 * Runs the critical section, the read-write lock and the random functions for real, with competing
 * threads and repeated draws. The lock tests keep locks, counters and flags on the test's stack
 * and share them with lambdas by reference, so every thread is joined before its results are read
 * and the locals go away. The random tests check bounds on each draw and spread over many draws,
 * since no single value can be predicted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "rtl/PxRandom.h"
#include "rtl/PxSync.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

using namespace std::chrono_literals;

TEST(PxSync, CriticalSectionIsReentrantAndExcludes) {
  TCriticalSection section;
  {
    TCriticalSectionGuard outer(section);
    TCriticalSectionGuard inner(section);
    // The attempt needs a second thread: on this one, reentrancy would let it succeed. The join
    // comes before the guards release, so the section is held throughout.
    std::thread other([&] { EXPECT_FALSE(section.TryEnter()); });
    other.join();
  }
  // A plain long on purpose: without exclusion, increments could be lost and the total would miss
  // 4 * 10000 = 40000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        section.Enter();
        ++counter;
        section.Leave();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST(PxSync, WriterReentersAndReadsOnItsOwnThread) {
  TPxMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginWrite();
  EXPECT_TRUE(lock.IsWriting());
  lock.BeginWrite();  // an Assign that calls Clear takes it twice
  lock.BeginRead();
  lock.EndRead();
  lock.EndWrite();
  EXPECT_TRUE(lock.IsWriting());
  lock.EndWrite();
  EXPECT_FALSE(lock.IsWriting());

  // A read taken while writing outlives the write as an ordinary read.
  lock.BeginWrite();
  lock.BeginRead();
  lock.EndWrite();
  std::atomic<bool> wrote{false};
  std::thread writer([&] {
    lock.BeginWrite();
    wrote = true;
    lock.EndWrite();
  });
  // Gives the writer time to reach BeginWrite and block there. A slow thread start cannot fail the
  // check below, since the flag then stays false too.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote);
  lock.EndRead();
  writer.join();
  EXPECT_TRUE(wrote);

  // A reader may read again but not promote.
  lock.BeginRead();
  lock.BeginRead();
  // The refused promotion leaves both reads held, so two EndRead calls balance them and the third
  // throws.
  EXPECT_THROW(lock.BeginWrite(), EAssertionFailed);
  lock.EndRead();
  lock.EndRead();
  EXPECT_THROW(lock.EndRead(), EAssertionFailed);
  EXPECT_THROW(lock.EndWrite(), EAssertionFailed);
}

TEST(PxSync, ReadersShareWritersExclude) {
  TPxMultiReadExclusiveWriteSynchronizer lock;
  std::atomic<int> readers{0}, writers{0}, maxReaders{0};
  std::atomic<bool> violation{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // One turn in five writes, shifted by thread: thread 0 at i = 0, 5, 10 and thread 1 at i =
        // 4, 9, 14.
        if ((i + t) % 5 == 0) {
          TPxMultiReadExclusiveWriteSynchronizer::TWriteGuard guard(lock);
          // fetch_add returns the count before this writer, so anything but 0 means another writer
          // is inside.
          if (writers.fetch_add(1) != 0 || readers.load() != 0) violation = true;
          std::this_thread::yield();
          writers.fetch_sub(1);
        } else {
          TPxMultiReadExclusiveWriteSynchronizer::TReadGuard guard(lock);
          int now = readers.fetch_add(1) + 1;
          if (writers.load() != 0) violation = true;
          int seen = maxReaders.load();
          while (now > seen && !maxReaders.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::yield();
          readers.fetch_sub(1);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(violation);

  // Two readers hold the lock at the same time.
  std::atomic<int> inside{0};
  std::atomic<bool> both{false};
  auto reader = [&] {
    TPxMultiReadExclusiveWriteSynchronizer::TReadGuard guard(lock);
    ++inside;
    for (int i = 0; i < 200 && inside.load() < 2; ++i) std::this_thread::sleep_for(5ms);
    if (inside.load() == 2) both = true;
  };
  std::thread r1(reader), r2(reader);
  r1.join();
  r2.join();
  EXPECT_TRUE(both);
}

TEST(PxRandom, RangesAndCryptoBytes) {
  for (int i = 0; i < 1000; ++i) {
    double r = PxRandom();
    EXPECT_GE(r, 0.0);
    EXPECT_LT(r, 1.0);
    int n = PxRandomInt(10);
    EXPECT_GE(n, 0);
    EXPECT_LT(n, 10);
    // The upper bound is excluded, so the results run from -3 to 2.
    int k = PxRandomRange(-3, 3);
    EXPECT_GE(k, -3);
    EXPECT_LT(k, 3);
  }
  // An empty range gives its lower bound instead of failing.
  EXPECT_EQ(PxRandomInt(0), 0);
  EXPECT_EQ(PxRandomRange(5, 5), 5);
  std::set<int> seen;
  // With 2000 draws over 8 values, missing one by chance is practically impossible.
  for (int i = 0; i < 2000; ++i) seen.insert(PxRandomInt(8));
  EXPECT_EQ(seen.size(), 8u);

  unsigned char a[64] = {}, b[64] = {};
  PxCryptoRandomBytes(a, sizeof a);
  PxCryptoRandomBytes(b, sizeof b);
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  std::set<std::uint32_t> ids;
  for (int i = 0; i < 100; ++i) ids.insert(PxCryptoRandomUInt32());
  // Allows up to four repeats among the 100 values, so a rare chance collision does not fail the
  // test.
  EXPECT_GT(ids.size(), 95u);
  PxCryptoRandomBytes(nullptr, 0);
}

}  // namespace
}  // namespace Praxo
