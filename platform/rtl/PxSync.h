// Locks: the recursive critical section and the multi-reader, single-writer lock.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Praxo {

/// A recursive lock: the thread that holds it may enter again (and leaves as often). It meets
/// the standard Lockable requirements, so std::lock_guard and std::unique_lock work with it;
/// TCriticalSectionGuard holds it for a scope.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  bool TryEnter() { return FLock.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

  void lock() { FLock.lock(); }
  void unlock() { FLock.unlock(); }
  bool try_lock() { return FLock.try_lock(); }

 private:
  std::recursive_mutex FLock;
};

using TCriticalSectionGuard = std::lock_guard<TCriticalSection>;

/// Many readers or one writer. The writing thread may take the write lock again and may also
/// read; a thread that holds only a read lock may read again (even while a writer waits) but
/// asking it for the write lock is refused with EAssertionFailed, as that would deadlock
/// against another promoting reader. Waiting writers go before new readers.
class TPxMultiReadExclusiveWriteSynchronizer {
 public:
  TPxMultiReadExclusiveWriteSynchronizer() = default;
  TPxMultiReadExclusiveWriteSynchronizer(const TPxMultiReadExclusiveWriteSynchronizer&) = delete;
  TPxMultiReadExclusiveWriteSynchronizer& operator=(const TPxMultiReadExclusiveWriteSynchronizer&) =
      delete;

  void BeginRead();
  void EndRead();
  /// Returns true (no other writer can come in between: promotion is refused).
  bool BeginWrite();
  void EndWrite();

  /// Held by the calling thread.
  bool IsWriting() const;

  class TReadGuard {
   public:
    explicit TReadGuard(TPxMultiReadExclusiveWriteSynchronizer& lock) : FLock(lock) {
      FLock.BeginRead();
    }
    ~TReadGuard() { FLock.EndRead(); }
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

   private:
    TPxMultiReadExclusiveWriteSynchronizer& FLock;
  };

  class TWriteGuard {
   public:
    explicit TWriteGuard(TPxMultiReadExclusiveWriteSynchronizer& lock) : FLock(lock) {
      FLock.BeginWrite();
    }
    ~TWriteGuard() { FLock.EndWrite(); }
    TWriteGuard(const TWriteGuard&) = delete;
    TWriteGuard& operator=(const TWriteGuard&) = delete;

   private:
    TPxMultiReadExclusiveWriteSynchronizer& FLock;
  };

 private:
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::thread::id FWriter;  ///< none when nobody writes
  int FWriteDepth = 0;      ///< write re-entries of the writer
  int FWriterReads = 0;     ///< reads taken by the writer
  int FReadCount = 0;       ///< reads held by other threads
  int FWaitingWriters = 0;
  /// Reads per reading thread (few at a time: a vector that keeps its room needs no allocation).
  std::vector<std::pair<std::thread::id, int>> FReaders;
  std::pair<std::thread::id, int>* FindReader(std::thread::id thread) noexcept;
};

}  // namespace Praxo
