// Memory for the many small objects a parser makes one after another and that are mostly freed
// together (the items of a long list), taken from large blocks instead of one allocation each.
#pragma once

#include <cstddef>
#include <memory>

namespace Praxo {

/// A pool of memory for objects of classes whose operator new and delete go through
/// PxPooledNew and PxPooledDelete. Making an object takes the next bytes of a block; freeing
/// one costs no call into the allocator. An object made from a pool keeps the pool's blocks
/// alive: they go back when the pool is destroyed and every object made from it is freed, in
/// any order and on any thread (an object may outlive the pool that made it). Making objects
/// from one pool is for one thread at a time, as any change to the owner of the pool is.
class TPxItemPool {
 public:
  TPxItemPool() noexcept = default;
  ~TPxItemPool();
  TPxItemPool(const TPxItemPool&) = delete;
  TPxItemPool& operator=(const TPxItemPool&) = delete;

 private:
  friend void* PxPooledNew(std::size_t size, TPxItemPool* pool);
  friend void PxPooledDelete(void* object) noexcept;
  struct TShared;
  TShared* FShared = nullptr;  ///< made with the first object
};

/// The pools a collection makes its items from: the present one, or a fresh one once the
/// collection is empty or most of what the present pool made has been deleted again, so that a
/// collection emptied and filled many times keeps the memory of the items it holds only.
class TPxCollectionPool {
 public:
  /// The pool for the next item of a collection that holds count items now.
  TPxItemPool& ForNextItem(int count);

 private:
  std::unique_ptr<TPxItemPool> FPool;
  int FMade = 0;  ///< items made from FPool
};

/// Memory for an object of size bytes: from the pool, or from the heap when pool is nullptr.
/// For a class's operator new; a small header in front of the object names where it came from.
void* PxPooledNew(std::size_t size, TPxItemPool* pool);
/// Frees memory from PxPooledNew, wherever it came from. For the class's operator delete.
void PxPooledDelete(void* object) noexcept;

}  // namespace Praxo
