// The compression intercept: everything sent is deflated with a sync flush per buffer, so that
// each buffer can be inflated as soon as it arrives; everything received is inflated. Both ends
// of a connection use it with a non-zero level.
#pragma once

#include <memory>

#include "Protocols/zlib/PxZLib.h"
#include "core/PxIntercept.h"
#include "core/PxServerIntercept.h"

namespace Praxo {

class TPxCompressionIntercept : public TPxConnectionIntercept {
 public:
  TPxCompressionIntercept() = default;
  ~TPxCompressionIntercept() override;

  // 0 passes data unchanged; 1 to 9 are zlib levels (values above 9 become 9). A changed level
  // ends both zlib streams; they are made again on next use.
  TPxCompressionLevel CompressionLevel() const noexcept { return FCompressionLevel; }
  void SetCompressionLevel(TPxCompressionLevel value);

  void Disconnect() override;
  // Inflates what arrived (after the chained intercept and OnReceive). One received buffer
  // inflates to at most about a thousand times its size (deflate's largest ratio).
  void Receive(TPxBytes& buffer) override;
  // Deflates the buffer with a sync flush, then OnSend and the chained intercept.
  void Send(TPxBytes& buffer) override;

 protected:
  void InitCompressors();
  void DeinitCompressors();

 private:
  bool Active() const noexcept { return FCompressionLevel > 0 && FCompressionLevel <= 9; }

  TPxCompressionLevel FCompressionLevel = 0;
  std::unique_ptr<TZStreamRec> FCompressRec;
  std::unique_ptr<TZStreamRec> FDecompressRec;
  bool FDecompressEnded = false;
  TPxBytes FRecvBuf;
  std::uint32_t FRecvCount = 0;
  std::uint32_t FRecvSize = 0;
  TPxBytes FSendBuf;
  std::uint32_t FSendCount = 0;
  std::uint32_t FSendSize = 0;
};

// Gives each accepted connection a compression intercept with the server's level.
class TPxServerCompressionIntercept : public TPxServerIntercept {
 public:
  TPxServerCompressionIntercept() = default;
  ~TPxServerCompressionIntercept() override = default;

  TPxCompressionLevel CompressionLevel() const noexcept { return FCompressionLevel; }
  void SetCompressionLevel(TPxCompressionLevel value) { FCompressionLevel = value; }

  void Init() override {}
  std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection* connection) override;

 private:
  TPxCompressionLevel FCompressionLevel = 0;
};

}  // namespace Praxo
