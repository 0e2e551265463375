#include "rtl/PxItemPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace Praxo {

namespace {

constexpr std::size_t Alignment = alignof(std::max_align_t);
constexpr std::size_t FirstBlockSize = 4096;
// Below the allocator's threshold for mapping memory of its own: the blocks of a long list come
// from the heap like the rest, not from a map and unmap of the system each time.
constexpr std::size_t LargestBlockSize = 64 * 1024;

}  // namespace

// A block of a pool: the next one of the pool's (or the reserve's) list, and its size.
struct alignas(Alignment) TPxPoolReserve::TBlock {
  TBlock* Next;
  std::size_t Size;
};

TPxPoolReserve::~TPxPoolReserve() {
  while (FBlocks) {
    TBlock* next = FBlocks->Next;
    ::operator delete(FBlocks);
    FBlocks = next;
  }
}

std::size_t TPxPoolReserve::Bytes() const {
  std::lock_guard lock(FLock);
  return FCount * LargestBlockSize;
}

void* TPxPoolReserve::Take() {
  std::lock_guard lock(FLock);
  TBlock* block = FBlocks;
  if (block) {
    FBlocks = block->Next;
    --FCount;
  }
  return block;
}

void TPxPoolReserve::GiveBack(TBlock* blocks) {
  std::size_t count = 0;
  for (const TBlock* block = blocks; block; block = block->Next) ++count;
  TBlock* old;
  {
    std::lock_guard lock(FLock);
    old = std::exchange(FBlocks, blocks);
    FCount = count;
  }
  while (old) {
    TBlock* next = old->Next;
    ::operator delete(old);
    old = next;
  }
}

// The blocks and the count that decides when they go. Balance counts the frees of pooled
// objects; retiring the pool takes off the count of objects made, so that the count comes back
// to zero exactly when the last of the pool and its objects goes, whoever that is.
struct TPxItemPool::TShared {
  using TBlock = TPxPoolReserve::TBlock;

  explicit TShared(std::shared_ptr<TPxPoolReserve> reserve) noexcept
      : Reserve(std::move(reserve)) {}

  std::atomic<std::int64_t> Balance{0};
  TBlock* Blocks = nullptr;
  std::size_t NextBlockSize = FirstBlockSize;
  std::shared_ptr<TPxPoolReserve> Reserve;

  ~TShared() {
    // The blocks of the largest size go to the reserve, if any; the others to the allocator.
    TBlock* kept = nullptr;
    while (Blocks) {
      TBlock* next = Blocks->Next;
      if (Reserve && Blocks->Size == LargestBlockSize) {
        Blocks->Next = kept;
        kept = Blocks;
      } else {
        ::operator delete(Blocks);
      }
      Blocks = next;
    }
    if (Reserve) Reserve->GiveBack(kept);
  }

  void Release(std::int64_t count) noexcept {
    if (Balance.fetch_add(count, std::memory_order_acq_rel) == -count) delete this;
  }

  void Retire(std::int64_t made) noexcept {
    if (Balance.fetch_sub(made, std::memory_order_acq_rel) == made) delete this;
  }
};

static_assert(sizeof(detail::TPooledHeader) % Alignment == 0);

void* TPxItemPool::Allocate(std::size_t bytes) {
  if (static_cast<std::size_t>(FEnd - FAt) < bytes) {
    TShared& shared = *FShared;
    const std::size_t size = std::max(shared.NextBlockSize, bytes + sizeof(TPxPoolReserve::TBlock));
    void* memory = shared.Reserve && size == LargestBlockSize ? shared.Reserve->Take() : nullptr;
    if (!memory) memory = ::operator new(size);
    auto* block = ::new (memory) TPxPoolReserve::TBlock{shared.Blocks, size};
    shared.Blocks = block;
    FAt = reinterpret_cast<std::byte*>(block + 1);
    FEnd = reinterpret_cast<std::byte*>(block) + size;
    shared.NextBlockSize = std::min(shared.NextBlockSize * 2, LargestBlockSize);
  }
  void* memory = FAt;
  FAt += bytes;
  ++FMade;
  return memory;
}

namespace {

using THeader = detail::TPooledHeader;

}  // namespace

TPxItemPool::~TPxItemPool() {
  if (FShared) FShared->Retire(FMade);
}

void TPxItemPool::ReleaseMade(std::int64_t count) noexcept {
  if (FShared && count > 0) FShared->Release(count);
}

TPxItemPool& TPxCollectionPool::FreshPool() {
  // Retiring a pool frees its memory once the last item made from it is gone (at once when
  // none is left).
  FPool = std::make_unique<TPxItemPool>(FReserve);
  FMade = 1;
  return *FPool;
}

void* PxPooledNew(std::size_t size, TPxItemPool* pool) {
  if (size > std::numeric_limits<std::size_t>::max() - 2 * Alignment - sizeof(THeader))
    throw std::bad_alloc();
  const std::size_t bytes = TPxItemPool::PooledBytes(size);
  void* memory;
  TPxItemPool::TShared* shared = nullptr;
  if (pool) {
    if (!pool->FShared) pool->FShared = new TPxItemPool::TShared(pool->FReserve);
    shared = pool->FShared;
    memory = pool->Allocate(bytes);
  } else {
    memory = ::operator new(bytes);
  }
  return new (memory) THeader{shared} + 1;
}

void PxPooledDelete(void* object) noexcept {
  if (!object) return;
  THeader* header = static_cast<THeader*>(object) - 1;
  if (header->Pool)
    static_cast<TPxItemPool::TShared*>(header->Pool)->Release(1);
  else
    ::operator delete(header);
}

void TPxPooledRelease::Add(void* object) noexcept {
  THeader* header = static_cast<THeader*>(object) - 1;
  if (!header->Pool) {
    ::operator delete(header);
    return;
  }
  if (header->Pool != FPool) {
    Flush();
    FPool = header->Pool;
  }
  ++FCount;
}

void TPxPooledRelease::Flush() noexcept {
  if (FPool) static_cast<TPxItemPool::TShared*>(FPool)->Release(FCount);
  FPool = nullptr;
  FCount = 0;
}

}  // namespace Praxo
