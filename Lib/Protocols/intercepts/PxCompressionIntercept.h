// The compression intercept: everything sent is deflated with a sync flush per buffer, so that
// each buffer can be inflated as soon as it arrives; everything received is inflated. Both ends
// of a connection use it with a non-zero level.
#pragma once

#include <memory>

#include "Protocols/zlib/PxZLib.h"
#include "core/PxIntercept.h"
#include "core/PxServerIntercept.h"

namespace Praxo {

/// The most inflated bytes one Receive or ReceivePending hands on.
inline constexpr std::size_t PxInflatePieceSize = 262144;

class TPxCompressionIntercept : public TPxConnectionIntercept {
 public:
  TPxCompressionIntercept() = default;
  ~TPxCompressionIntercept() override;

  /// 0 passes data unchanged; 1 to 9 are zlib levels (values above 9 become 9). A changed level
  /// ends both zlib streams; they are made again on next use.
  TPxCompressionLevel CompressionLevel() const noexcept { return FCompressionLevel; }
  void SetCompressionLevel(TPxCompressionLevel value);

  void Disconnect() override;
  /// Inflates what arrived (after the chained intercept and OnReceive) into at most
  /// PxInflatePieceSize bytes; the rest waits for ReceivePending, so that a small buffer that
  /// inflates hugely is never held whole.
  void Receive(TPxBytes& buffer) override;
  bool HasPendingReceive() const override;
  void ReceivePending(TPxBytes& buffer) override;
  /// Deflates the buffer with a sync flush, then OnSend and the chained intercept.
  void Send(TPxBytes& buffer) override;

 protected:
  void InitCompressors();
  void DeinitCompressors();

 private:
  bool Active() const noexcept { return FCompressionLevel > 0 && FCompressionLevel <= 9; }
  /// Whether received bytes wait to be inflated or inflated bytes to be handed on.
  bool HoldsInput() const;
  /// Inflates the next piece of the held input into buffer.
  void InflatePiece(TPxBytes& buffer);

  TPxCompressionLevel FCompressionLevel = 0;
  std::unique_ptr<TZStreamRec> FCompressRec;
  std::unique_ptr<TZStreamRec> FDecompressRec;
  bool FDecompressEnded = false;
  /// Received compressed bytes not yet inflated (from FRecvPos on), and whether inflate may hold
  /// output it could not hand on.
  TPxBytes FRecvBuf;
  std::size_t FRecvPos = 0;
  bool FInflateFull = false;
  TPxBytes FSendBuf;
  std::uint32_t FSendCount = 0;
  std::uint32_t FSendSize = 0;
};

/// Gives each accepted connection a compression intercept with the server's level.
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
