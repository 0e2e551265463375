/*
 * Implements the lock as a few counters behind one mutex and one condition variable. BeginRead and
 * BeginWrite wait until the counters let them in; EndRead and EndWrite lower them and wake the
 * waiters. FMutex guards the counters only and is not held for the length of a read or write.
 */
#include "rtl/PxSync.h"

#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {

// The caller must hold FMutex, and the pointer is valid only until FReaders changes.
std::pair<std::thread::id, int>* TPxMultiReadExclusiveWriteSynchronizer::FindReader(
    std::thread::id thread) noexcept {
  for (auto& reader : FReaders)
    if (reader.first == thread) return &reader;
  return nullptr;
}

void TPxMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(FMutex);
  if (FWriter == me) {
    ++FWriterReads;
    return;
  }
  if (auto* held = FindReader(me)) {
    // A thread that already reads may read again, else it would wait for a writer that waits
    // for it.
    ++held->second;
    ++FReadCount;
    return;
  }
  FChanged.wait(lock, [&] { return FWriter == std::thread::id() && FWaitingWriters == 0; });
  FReaders.emplace_back(me, 1);
  ++FReadCount;
}

void TPxMultiReadExclusiveWriteSynchronizer::EndRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(FMutex);
  if (FWriter == me && FWriterReads > 0) {
    --FWriterReads;
    return;
  }
  auto* held = FindReader(me);
  PX_ASSERT(held != nullptr);
  if (--held->second == 0) {
    *held = FReaders.back();
    FReaders.pop_back();
  }
  if (--FReadCount == 0) {
    lock.unlock();
    FChanged.notify_all();
  }
}

bool TPxMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(FMutex);
  if (FWriter == me) {
    ++FWriteDepth;
    return true;
  }
  if (FindReader(me) != nullptr)
    throw EAssertionFailed(LoadResString(PxRtlConsts::SPromotionRefused));
  // Counted before the wait, so that BeginRead holds back new readers meanwhile.
  ++FWaitingWriters;
  FChanged.wait(lock, [&] { return FWriter == std::thread::id() && FReadCount == 0; });
  --FWaitingWriters;
  FWriter = me;
  FWriteDepth = 1;
  return true;
}

void TPxMultiReadExclusiveWriteSynchronizer::EndWrite() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(FMutex);
  PX_ASSERT(FWriter == me && FWriteDepth > 0);
  if (--FWriteDepth > 0) return;
  FWriter = std::thread::id();
  // The thread has no entry in FReaders yet: BeginWrite refuses a thread that reads, and reads
  // taken while writing go to FWriterReads.
  if (FWriterReads > 0) {
    // Reads taken while writing outlive the write: they become ordinary reads.
    FReaders.emplace_back(me, FWriterReads);
    FReadCount += FWriterReads;
    FWriterReads = 0;
  }
  lock.unlock();
  // Readers and writers wait on the same variable, so all are woken to recheck their own
  // condition.
  FChanged.notify_all();
}

bool TPxMultiReadExclusiveWriteSynchronizer::IsWriting() const {
  std::lock_guard lock(FMutex);
  return FWriter == std::this_thread::get_id();
}

}  // namespace Praxo
