// Memory for the many small objects a parser makes one after another and that are mostly freed
// together (the items of a long list), taken from large blocks instead of one allocation each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

namespace Praxo {

class TPxItemPool;
/// Memory for an object of size bytes: from the pool, or from the heap when pool is nullptr.
/// For a class's operator new; a small header in front of the object names where it came from.
void* PxPooledNew(std::size_t size, TPxItemPool* pool);

namespace detail {
/// In front of every object from PxPooledNew: the shared part of the pool it came from
/// (nullptr: the heap).
struct alignas(alignof(std::max_align_t)) TPooledHeader {
  void* Pool;
};
}  // namespace detail

/// Memory that pools give back when they go, kept for the next pools made with it: an owner that
/// makes long lists one after another (a client fetching menu after menu) reuses the memory of
/// the last list instead of asking the allocator again, which may have handed it back to the
/// system meanwhile and then costs a page fault for every page of it. It keeps the large blocks
/// of the last pool given back to it only (a pool of few items lets go of what it holds), and
/// frees them when it goes: once its owner and every pool made with it are gone. Pools on any
/// thread may take from it and give back to it.
class TPxPoolReserve {
 public:
  TPxPoolReserve() noexcept = default;
  ~TPxPoolReserve();
  TPxPoolReserve(const TPxPoolReserve&) = delete;
  TPxPoolReserve& operator=(const TPxPoolReserve&) = delete;

  /// The bytes it holds now.
  std::size_t Bytes() const;

 private:
  friend class TPxItemPool;
  struct TBlock;
  /// A block of the pools' largest size, or nullptr when none is kept.
  void* Take();
  /// The blocks (of the largest size) of a pool that goes, in place of those kept now.
  void GiveBack(TBlock* blocks);

  mutable std::mutex FLock;
  TBlock* FBlocks = nullptr;
  std::size_t FCount = 0;
};

/// A pool of memory for objects of classes whose operator new and delete go through
/// PxPooledNew and PxPooledDelete. Making an object takes the next bytes of a block; freeing
/// one costs no call into the allocator. An object made from a pool keeps the pool's blocks
/// alive: they go back when the pool is destroyed and every object made from it is freed, in
/// any order and on any thread (an object may outlive the pool that made it). Making objects
/// from one pool is for one thread at a time, as any change to the owner of the pool is.
class TPxItemPool {
 public:
  TPxItemPool() noexcept = default;
  /// A pool whose large blocks come from the reserve, and go back to it, when they can.
  explicit TPxItemPool(std::shared_ptr<TPxPoolReserve> reserve) noexcept
      : FReserve(std::move(reserve)) {}
  ~TPxItemPool();
  TPxItemPool(const TPxItemPool&) = delete;
  TPxItemPool& operator=(const TPxItemPool&) = delete;

  /// Memory for an object of size bytes, as PxPooledNew(size, this) gives it: taken from the
  /// present block without a call while it has room (a parser making item after item).
  void* New(std::size_t size) {
    if (!NextAt(size)) return PxPooledNew(size, this);
    auto* header = ::new (FAt) detail::TPooledHeader{FShared};
    FAt += PooledBytes(size);
    ++FMade;
    return header + 1;
  }

  /// Where New(size) would place the object if it were called now and found room in the
  /// present block; nullptr when it would take a new block.
  const std::byte* NextAt(std::size_t size) const noexcept {
    const auto room = static_cast<std::size_t>(FEnd - FAt);
    // A size below the room cannot overflow the rounding.
    if (size >= room || PooledBytes(size) > room) return nullptr;
    return FAt + sizeof(detail::TPooledHeader);
  }

  /// The bytes an object of size bytes takes of a block: its header and the object, rounded up
  /// to the header's alignment.
  static constexpr std::size_t PooledBytes(std::size_t size) noexcept {
    constexpr std::size_t alignment = alignof(detail::TPooledHeader);
    return sizeof(detail::TPooledHeader) + ((size + alignment - 1) & ~(alignment - 1));
  }

  /// The objects made from this pool so far.
  std::int64_t Made() const noexcept { return FMade; }
  /// Counts count objects made from this pool as freed, at once and without a look at any of
  /// them: for an owner that knows it holds every object the pool made and ends them together,
  /// objects whose destructors have nothing to do (their storage is simply given up).
  void ReleaseMade(std::int64_t count) noexcept;

 private:
  friend void* PxPooledNew(std::size_t size, TPxItemPool* pool);
  friend void PxPooledDelete(void* object) noexcept;
  friend class TPxPoolReserve;
  friend class TPxPooledRelease;
  struct TShared;
  /// Room for bytes more (a new block when the present one has too little), taken.
  void* Allocate(std::size_t bytes);
  TShared* FShared = nullptr;  ///< made with the first object
  std::byte* FAt = nullptr;    ///< the free bytes of the present block
  std::byte* FEnd = nullptr;
  std::int64_t FMade = 0;
  std::shared_ptr<TPxPoolReserve> FReserve;
};

/// The pools a collection makes its items from: the present one, or a fresh one once the
/// collection is empty or most of what the present pool made has been deleted again, so that a
/// collection emptied and filled many times keeps the memory of the items it holds only.
class TPxCollectionPool {
 public:
  /// The pool for the next item of a collection that holds count items now.
  TPxItemPool& ForNextItem(int count) {
    if (!FPool || count == 0 || FMade > 2 * count + 64) return FreshPool();
    ++FMade;
    return *FPool;
  }
  /// Where the pools made from now on take their large blocks from (nullptr: the allocator).
  void SetReserve(std::shared_ptr<TPxPoolReserve> reserve) { FReserve = std::move(reserve); }
  /// The present pool (nullptr before the first item).
  TPxItemPool* Present() noexcept { return FPool.get(); }

 private:
  TPxItemPool& FreshPool();
  std::shared_ptr<TPxPoolReserve> FReserve;
  std::unique_ptr<TPxItemPool> FPool;
  int FMade = 0;  ///< items made from FPool
};

/// Frees the memory of objects from PxPooledNew whose destructors have run, many in a row: the
/// objects of one pool that come one after another are counted off it at once. For a collection
/// that frees all its items together; what it holds is freed when it goes, at the latest.
class TPxPooledRelease {
 public:
  TPxPooledRelease() noexcept = default;
  ~TPxPooledRelease() { Flush(); }
  TPxPooledRelease(const TPxPooledRelease&) = delete;
  TPxPooledRelease& operator=(const TPxPooledRelease&) = delete;

  /// The memory of an object made by PxPooledNew (from a pool or the heap), destroyed already.
  void Add(void* object) noexcept;
  void Flush() noexcept;

 private:
  void* FPool = nullptr;  ///< the pool of the objects counted so far
  std::int64_t FCount = 0;
};

/// Frees memory from PxPooledNew, wherever it came from. For the class's operator delete.
void PxPooledDelete(void* object) noexcept;

}  // namespace Praxo
