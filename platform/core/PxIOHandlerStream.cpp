/*
 * Adapts a pair of streams to the IO handler's raw read and write calls, so that stored data can
 * stand in for a live connection. Both pointers may be null: a missing receive stream reads as an
 * ended source, while a missing send stream raises.
 */
#include "core/PxIOHandlerStream.h"

#include "core/PxResourceStringsCore.h"
#include "rtl/PxResString.h"
#include "rtl/PxStreams.h"

namespace Praxo {

TPxIOHandlerStream::TPxIOHandlerStream(TStream* receiveStream, TStream* sendStream,
                                       bool freeStreams)
    : FReceiveStream(receiveStream), FSendStream(sendStream), FFreeStreams(freeStreams) {}

TPxIOHandlerStream::~TPxIOHandlerStream() {
  if (FFreeStreams) {
    // One stream may serve both directions; the comparison keeps it from being deleted twice.
    if (FSendStream != FReceiveStream) delete FSendStream;
    delete FReceiveStream;
  }
}

bool TPxIOHandlerStream::ReadableImpl(int ms) {
  (void)ms;
  // The time-out is ignored, since a stream at its end must still be read for its 0 to report the
  // close.
  return FReceiveStream != nullptr;
}

long TPxIOHandlerStream::ReadDataFromSource(std::span<std::uint8_t> buffer) {
  if (!FReceiveStream || buffer.empty()) return 0;
  return static_cast<long>(
      FReceiveStream->Read(buffer.data(), static_cast<std::int64_t>(buffer.size())));
}

long TPxIOHandlerStream::WriteDataToTarget(const TPxBytes& buffer, std::size_t offset,
                                           std::size_t length) {
  if (!FSendStream) throw EPxException(LoadResString(PxResourceStringsCore::RSNoSendStream));
  FSendStream->WriteBuffer(buffer.data() + offset, static_cast<std::int64_t>(length));
  // Reports the full length, so a caller that loops over partial writes ends after one pass.
  return static_cast<long>(length);
}

}  // namespace Praxo
