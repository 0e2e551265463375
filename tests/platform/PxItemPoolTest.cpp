#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtl/PxItemPool.h"

namespace Praxo {
namespace {

std::atomic<int> GLive{0};

// An object of a class that may come from a pool, with a payload that shows overlapping or
// reused memory.
template <std::size_t Extra>
class TPooled {
 public:
  explicit TPooled(int id) : Id(id), Text("object number " + std::to_string(id)) {
    Payload.fill(static_cast<unsigned char>(id));
    ++GLive;
  }
  virtual ~TPooled() { --GLive; }
  static void* operator new(std::size_t size) { return PxPooledNew(size, nullptr); }
  static void* operator new(std::size_t size, TPxItemPool& pool) { return PxPooledNew(size, &pool); }
  static void operator delete(void* object) noexcept { PxPooledDelete(object); }
  static void operator delete(void* object, TPxItemPool&) noexcept { PxPooledDelete(object); }

  bool Intact() const {
    return Text == "object number " + std::to_string(Id) &&
           std::all_of(Payload.begin(), Payload.end(),
                       [this](unsigned char c) { return c == static_cast<unsigned char>(Id); });
  }

  int Id;
  std::string Text;
  std::array<unsigned char, Extra> Payload;
};

using TSmall = TPooled<8>;
using TLarge = TPooled<100000>;  // larger than any block the pool takes by itself

bool Aligned(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t) == 0;
}

TEST(PxItemPool, ObjectsOutliveThePoolAndGoInAnyOrder) {
  std::vector<std::unique_ptr<TSmall>> kept;
  {
    TPxItemPool pool;
    std::vector<std::unique_ptr<TSmall>> objects;
    for (int i = 0; i < 5000; ++i) {
      objects.emplace_back(new (pool) TSmall(i));
      ASSERT_TRUE(Aligned(objects.back().get()));
      if (i % 7 == 0) objects.emplace_back(new TSmall(-i));  // from the heap, among them
    }
    std::unique_ptr<TLarge> large(new (pool) TLarge(42));
    EXPECT_TRUE(Aligned(large.get()));
    std::shuffle(objects.begin(), objects.end(), std::mt19937(5));
    for (auto& object : objects)
      if (object->Id % 3 == 0) kept.push_back(std::move(object));
    for (auto& object : objects) {
      if (object) {
        EXPECT_TRUE(object->Intact()) << object->Id;
      }
    }
    objects.clear();
    EXPECT_TRUE(large->Intact());
  }  // the pool goes first: the kept objects hold its blocks
  for (const auto& object : kept) EXPECT_TRUE(object->Intact()) << object->Id;
  kept.clear();
  EXPECT_EQ(GLive.load(), 0);
  {
    TPxItemPool unused;  // never made anything: nothing to free
  }
}

TEST(PxItemPool, ObjectsFreedOnOtherThreadsWhileThePoolGoes) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    {
      TPxItemPool pool;
      for (int t = 0; t < 4; ++t) {
        std::vector<std::unique_ptr<TSmall>> batch;
        for (int i = 0; i < 300; ++i) batch.emplace_back(new (pool) TSmall(t * 1000 + i));
        threads.emplace_back([batch = std::move(batch)]() mutable {
          for (auto& object : batch) {
            EXPECT_TRUE(object->Intact());
            object.reset();
          }
        });
      }
      std::unique_ptr<TSmall> last(new (pool) TSmall(7));
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(GLive.load(), 0);
}

TEST(PxItemPool, CollectionsStartAFreshPoolWhenEmptyOrMostlyDeleted) {
  TPxCollectionPool pools;
  const auto at = [&](int count) { return reinterpret_cast<std::uintptr_t>(&pools.ForNextItem(count)); };
  const std::uintptr_t first = at(0);
  for (int count = 1; count < 100; ++count) EXPECT_EQ(at(count), first);  // a growing collection
  EXPECT_EQ(at(18), first);  // 100 made, 18 left: no more than 2 x 18 + 64 made
  const std::uintptr_t second = at(17);  // 101 made, 17 left: a fresh pool
  EXPECT_NE(second, first);
  EXPECT_EQ(at(5), second);
  EXPECT_NE(at(0), second);  // an empty collection
}

// A pool with a reserve takes the large blocks of the last pool given back to it, and gives its
// own back in their place; a pool of few items lets the reserve's memory go.
TEST(PxItemPool, PoolsWithAReserveReuseTheLastPoolsBlocks) {
  constexpr std::size_t block = 64 * 1024;
  auto reserve = std::make_shared<TPxPoolReserve>();
  auto fill = [&](std::vector<std::unique_ptr<TSmall>>& objects, int count) {
    auto pool = std::make_unique<TPxItemPool>(reserve);
    for (int i = 0; i < count; ++i) objects.emplace_back(new (*pool) TSmall(i));
    return pool;
  };
  auto addresses = [](const std::vector<std::unique_ptr<TSmall>>& objects) {
    std::vector<const void*> at;
    for (const auto& object : objects) at.push_back(object.get());
    std::sort(at.begin(), at.end());
    return at;
  };
  std::vector<std::unique_ptr<TSmall>> first;
  fill(first, 5000);
  const std::vector<const void*> firstAt = addresses(first);
  EXPECT_EQ(reserve->Bytes(), 0u);
  first.clear();  // the last object takes the pool's blocks with it: the large ones are kept
  const std::size_t kept = reserve->Bytes();
  EXPECT_GE(kept, 4 * block);
  EXPECT_EQ(kept % block, 0u);

  std::vector<std::unique_ptr<TSmall>> second;
  auto secondPool = fill(second, 5000);
  EXPECT_EQ(reserve->Bytes(), 0u);
  const std::vector<const void*> secondAt = addresses(second);
  std::vector<const void*> both;
  std::set_intersection(firstAt.begin(), firstAt.end(), secondAt.begin(), secondAt.end(),
                        std::back_inserter(both));
  EXPECT_GT(both.size(), 4000u);  // all but the objects of the first, smaller blocks
  for (const auto& object : second) EXPECT_TRUE(object->Intact()) << object->Id;

  // Two pools alive at once: the one given back last is what the reserve keeps.
  std::vector<std::unique_ptr<TSmall>> third;
  auto thirdPool = fill(third, 20000);
  secondPool.reset();
  second.clear();
  EXPECT_EQ(reserve->Bytes(), kept);
  thirdPool.reset();
  third.clear();
  EXPECT_GT(reserve->Bytes(), 3 * kept);

  std::vector<std::unique_ptr<TSmall>> few;
  fill(few, 10);
  few.clear();
  EXPECT_EQ(reserve->Bytes(), 0u);

  // Objects outlive the reserve's owner: the reserve goes with the last of them.
  std::vector<std::unique_ptr<TSmall>> last;
  fill(last, 5000);
  reserve.reset();
  for (const auto& object : last) EXPECT_TRUE(object->Intact());
  last.clear();
  EXPECT_EQ(GLive.load(), 0);
}

// Pools on several threads share one reserve: taking and giving back meet.
TEST(PxItemPool, PoolsOnSeveralThreadsShareAReserve) {
  auto reserve = std::make_shared<TPxPoolReserve>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([reserve, t] {
      for (int round = 0; round < 10; ++round) {
        std::vector<std::unique_ptr<TSmall>> objects;
        TPxItemPool pool(reserve);
        for (int i = 0; i < 3000; ++i) objects.emplace_back(new (pool) TSmall(t * 10000 + i));
        for (const auto& object : objects) EXPECT_TRUE(object->Intact());
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(GLive.load(), 0);
}

}  // namespace
}  // namespace Praxo
