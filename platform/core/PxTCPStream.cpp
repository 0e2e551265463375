/*
 * The stream moves bytes between a caller and the connection's current IO handler, which it looks
 * up again on each read, write and flush, so a handler swapped in between is picked up. Reads
 * drain the handler's input buffer and touch the source only when that is empty. Writes go
 * straight through or collect in FWriteBuffer until Flush hands them on, and both directions add
 * to one byte count.
 */
#include "core/PxTCPStream.h"

#include <algorithm>
#include <cstring>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxResString.h"

namespace Praxo {

TPxTCPStream::TPxTCPStream(TPxTCPConnection& connection, int writeBufferSize)
    : FConnection(connection), FWriteBufferSize(writeBufferSize > 0 ? writeBufferSize : 0) {}

TPxTCPStream::~TPxTCPStream() {
  try {
    Flush();
  } catch (...) {
    PxIgnoreException("TPxTCPStream.Destroy");
  }
}

std::int64_t TPxTCPStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  TPxIOHandler* handler = FConnection.IOHandler();
  if (!handler) throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
  TPxBuffer& input = handler->InputBuffer();
  // Bytes already buffered are served even after the peer closed; 0 is returned only when nothing
  // is left.
  if (input.IsEmpty()) {
    if (handler->ClosedGracefully() || !handler->Opened()) return 0;
    try {
      handler->CheckForDataOnSource(PxTimeoutDefault);
    } catch (const EPxConnClosedGracefully&) {
      return 0;
    }
    if (input.IsEmpty()) {
      if (handler->ClosedGracefully() || !handler->Opened()) return 0;
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    }
  }
  // A read may be short: asking for 100 with 40 buffered returns 40 without waiting for more.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), input.Size());
  std::memcpy(buffer, input.Data(), n);
  input.Remove(n);
  FCount += static_cast<std::int64_t>(n);
  return static_cast<std::int64_t>(n);
}

std::int64_t TPxTCPStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  TPxIOHandler* handler = FConnection.IOHandler();
  if (!handler) throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  if (FWriteBufferSize > 0) {
    FWriteBuffer.insert(FWriteBuffer.end(), p, p + count);
    // The limit is a trigger, not a cap: with a size of 4096, writes of 4000 and 200 bytes leave
    // as one block of 4200.
    if (FWriteBuffer.size() >= static_cast<std::size_t>(FWriteBufferSize)) Flush();
  } else {
    handler->Write(p, static_cast<std::size_t>(count));
  }
  FCount += count;
  return count;
}

std::int64_t TPxTCPStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return FCount;
  throw EStreamError(LoadResString(PxResourceStringsCore::RSStreamNotSeekable));
}

void TPxTCPStream::Flush() {
  if (FWriteBuffer.empty()) return;
  TPxIOHandler* handler = FConnection.IOHandler();
  if (!handler) throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
  TPxBytes pending;
  // The buffer is emptied before the write, so bytes whose write throws are not sent again by a
  // later Flush or the destructor.
  pending.swap(FWriteBuffer);
  handler->Write(pending);
}

}  // namespace Praxo
