// A stream over a connection: writes go to its IO handler (collected up to writeBufferSize bytes
// first), reads come from the IO handler's input buffer and source. It keeps no read-ahead of its
// own, so a reader can hand the connection on after it.
#pragma once

#include <cstdint>

#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxTCPConnection;

class TPxTCPStream : public TStream {
 public:
  explicit TPxTCPStream(TPxTCPConnection& connection, int writeBufferSize = 0);
  /// Sends what is still collected (errors are not raised from here; call Flush to see them).
  ~TPxTCPStream() override;

  TPxTCPConnection& Connection() const { return FConnection; }

  /// Up to count bytes: what is buffered, or else what arrives next (waiting within the read
  /// time-out); 0 once the peer closed.
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  /// Not seekable: Seek(0, soCurrent) gives the bytes read and written so far; other seeks raise
  /// EStreamError.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return -1; }
  /// Sends the collected bytes.
  void Flush();

 private:
  TPxTCPConnection& FConnection;
  int FWriteBufferSize;
  TPxBytes FWriteBuffer;
  std::int64_t FCount = 0;
};

}  // namespace Praxo
