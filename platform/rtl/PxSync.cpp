#include "rtl/PxSync.h"

#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {

void TPxMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(FMutex);
  if (FWriter == me) {
    ++FWriterReads;
    return;
  }
  auto held = FReaders.find(me);
  if (held != FReaders.end()) {
    // A thread that already reads may read again, else it would wait for a writer that waits
    // for it.
    ++held->second;
    ++FReadCount;
    return;
  }
  FChanged.wait(lock, [&] { return FWriter == std::thread::id() && FWaitingWriters == 0; });
  ++FReaders[me];
  ++FReadCount;
}

void TPxMultiReadExclusiveWriteSynchronizer::EndRead() {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock lock(FMutex);
  if (FWriter == me && FWriterReads > 0) {
    --FWriterReads;
    return;
  }
  auto held = FReaders.find(me);
  PX_ASSERT(held != FReaders.end());
  if (--held->second == 0) FReaders.erase(held);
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
  if (FReaders.count(me) != 0)
    throw EAssertionFailed(LoadResString(PxRtlConsts::SPromotionRefused));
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
  if (FWriterReads > 0) {
    // Reads taken while writing outlive the write: they become ordinary reads.
    FReaders[me] += FWriterReads;
    FReadCount += FWriterReads;
    FWriterReads = 0;
  }
  lock.unlock();
  FChanged.notify_all();
}

bool TPxMultiReadExclusiveWriteSynchronizer::IsWriting() const {
  std::lock_guard lock(FMutex);
  return FWriter == std::this_thread::get_id();
}

}  // namespace Praxo
