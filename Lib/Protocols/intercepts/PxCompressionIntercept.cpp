/*
 * Compresses what a connection sends and inflates what it receives, keeping one zlib stream per
 * direction for as long as the level stays the same. Both streams are made on first use and ended
 * together by DeinitCompressors. Received bytes wait in FRecvBuf, and InflatePiece turns them into
 * output of bounded size; while HasPendingReceive is true, the caller gets the rest through
 * ReceivePending.
 */
#include "Protocols/intercepts/PxCompressionIntercept.h"

#include <algorithm>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/zlib/PxZLibHeaders.h"

namespace Praxo {

namespace {

using namespace PxResourceStringsProtocols;

// Z_BUF_ERROR is left out on purpose: it only says that no progress was possible with the present
// buffers, which is normal while streaming.
bool IsHardError(int ret) {
  return ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_NEED_DICT ||
         ret == Z_VERSION_ERROR;
}

}  // namespace

TPxCompressionIntercept::~TPxCompressionIntercept() {
  // The zlib states are ended before their records are freed, since freeing a record alone would
  // leak what zlib allocated for it.
  DeinitCompressors();
}

void TPxCompressionIntercept::SetCompressionLevel(TPxCompressionLevel value) {
  if (value > 9) value = 9;
  if (value < 0) value = 0;
  if (value == FCompressionLevel) return;
  FCompressionLevel = value;
  // This also drops received bytes that were not inflated yet, as they belong to the stream that
  // ends here.
  DeinitCompressors();
}

void TPxCompressionIntercept::InitCompressors() {
  // Each direction is tested by itself, so when the second setup fails, the first stream is kept
  // and used by the next call.
  if (!FCompressRec) {
    auto rec = std::make_unique<TZStreamRec>();
    rec->zalloc = PxZLibHeaders::zlibAllocMem;
    rec->zfree = PxZLibHeaders::zlibFreeMem;
    if (PxZLibHeaders::deflateInit(rec.get(), FCompressionLevel) != Z_OK)
      throw EPxCompressorInitFailure(LoadResString(RSCompressionInterceptCompressorInitFailure));
    // The record is stored only after a successful init, so DeinitCompressors has no half-made
    // stream to end.
    FCompressRec = std::move(rec);
  }
  if (!FDecompressRec) {
    auto rec = std::make_unique<TZStreamRec>();
    rec->zalloc = PxZLibHeaders::zlibAllocMem;
    rec->zfree = PxZLibHeaders::zlibFreeMem;
    if (PxZLibHeaders::inflateInit(rec.get()) != Z_OK)
      throw EPxDecompressorInitFailure(
          LoadResString(RSCompressionInterceptDecompressorInitFailure));
    FDecompressRec = std::move(rec);
    FDecompressEnded = false;
  }
}

void TPxCompressionIntercept::DeinitCompressors() {
  if (FCompressRec) {
    ::deflateEnd(FCompressRec.get());
    FCompressRec.reset();
  }
  if (FDecompressRec) {
    ::inflateEnd(FDecompressRec.get());
    FDecompressRec.reset();
  }
  FRecvBuf.clear();
  FRecvPos = 0;
  FInflateFull = false;
}

void TPxCompressionIntercept::Disconnect() {
  TPxConnectionIntercept::Disconnect();
  DeinitCompressors();
}

void TPxCompressionIntercept::Send(TPxBytes& buffer) {
  if (Active() && !buffer.empty()) {
    InitCompressors();
    FSendBuf.swap(buffer);  // the data to compress; the buffer receives the compressed bytes
    FSendCount = static_cast<std::uint32_t>(std::min<std::size_t>(FSendBuf.size(), UINT32_MAX));
    FSendSize = FSendCount;
    buffer.clear();
    z_stream& z = *FCompressRec;
    z.next_in = FSendBuf.data();
    z.avail_in = FSendCount;
    // A sync flush makes at most a few bytes more than the input; start there and grow.
    std::size_t area = std::max<std::size_t>(1024, FSendBuf.size() + FSendBuf.size() / 1000 + 64);
    for (;;) {
      std::size_t had = buffer.size();
      buffer.resize(had + area);
      z.next_out = buffer.data() + had;
      z.avail_out = static_cast<uInt>(area);
      int ret = ::deflate(&z, Z_SYNC_FLUSH);
      // Cuts off the unused part of the area: with 1024 bytes offered and 1000 left over, 24 bytes
      // are kept after those from earlier passes.
      buffer.resize(had + area - z.avail_out);
      if (IsHardError(ret))
        throw EPxCompressionError(LoadResString(RSCompressionInterceptCompressionError));
      // Room left over means the flush is complete. A full area may hide more output, so deflate
      // is called again; if nothing was left, it returns Z_BUF_ERROR, which is no hard error.
      if (z.avail_out != 0) break;
    }
    FSendBuf.clear();
  }
  // Reached in every case, so level 0 and empty buffers pass on unchanged.
  TPxConnectionIntercept::Send(buffer);
}

void TPxCompressionIntercept::Receive(TPxBytes& buffer) {
  TPxConnectionIntercept::Receive(buffer);
  if (!Active() || buffer.empty()) return;
  InitCompressors();
  if (FDecompressEnded) {
    buffer.clear();  // the peer ended its compressed stream: nothing after it counts
    return;
  }
  // The new bytes join what is still held (normally nothing).
  if (FRecvPos >= FRecvBuf.size()) {
    // The swap avoids a copy, and it leaves old, used-up bytes in buffer, which InflatePiece
    // overwrites.
    FRecvBuf.swap(buffer);
    FRecvPos = 0;
  } else {
    // The inflated front goes first, so that the new bytes follow directly on those still waiting.
    FRecvBuf.erase(FRecvBuf.begin(), FRecvBuf.begin() + static_cast<std::ptrdiff_t>(FRecvPos));
    FRecvPos = 0;
    FRecvBuf.insert(FRecvBuf.end(), buffer.begin(), buffer.end());
  }
  InflatePiece(buffer);
}

bool TPxCompressionIntercept::HoldsInput() const {
  return Active() && FDecompressRec && !FDecompressEnded &&
         (FInflateFull || FRecvPos < FRecvBuf.size());
}

bool TPxCompressionIntercept::HasPendingReceive() const {
  return HoldsInput() || TPxConnectionIntercept::HasPendingReceive();
}

void TPxCompressionIntercept::ReceivePending(TPxBytes& buffer) {
  buffer.clear();
  // Input held here is older than what a chained intercept still has, so it must go first to keep
  // the byte order.
  if (HoldsInput()) {
    InflatePiece(buffer);
    return;
  }
  // What a chained intercept held back is inflated as it comes.
  TPxConnectionIntercept::ReceivePending(buffer);
  if (!Active() || buffer.empty()) return;
  if (FDecompressEnded) {
    buffer.clear();
    return;
  }
  // Nothing is held at this point, so the swap loses no bytes.
  FRecvBuf.swap(buffer);
  FRecvPos = 0;
  InflatePiece(buffer);
}

void TPxCompressionIntercept::InflatePiece(TPxBytes& buffer) {
  z_stream& z = *FDecompressRec;
  buffer.resize(PxInflatePieceSize);
  std::size_t got = 0;
  FInflateFull = false;
  for (;;) {
    const std::size_t held = FRecvBuf.size() - FRecvPos;
    // The pointers are set anew on each pass, because FRecvBuf may have been swapped or moved
    // since the last call.
    z.next_in = FRecvBuf.data() + FRecvPos;
    z.avail_in = static_cast<uInt>(std::min<std::size_t>(held, UINT32_MAX));
    z.next_out = buffer.data() + got;
    z.avail_out = static_cast<uInt>(buffer.size() - got);
    const uInt inBefore = z.avail_in;
    int ret = ::inflate(&z, Z_NO_FLUSH);
    // Moves on by the number of bytes inflate took: 500 offered and 120 left over means 380 used.
    FRecvPos += inBefore - z.avail_in;
    got = buffer.size() - z.avail_out;
    if (IsHardError(ret))
      throw EPxDecompressionError(LoadResString(RSCompressionInterceptDecompressionError));
    if (ret == Z_STREAM_END) {
      // Stays set until the streams are made again, so later input is thrown away.
      FDecompressEnded = true;
      break;
    }
    if (z.avail_out == 0) {
      // The piece is full: inflate may hold more even when all input is taken.
      FInflateFull = true;
      break;
    }
    // Stops when the input is used up or inflate can't go on with it; in the latter case the
    // remaining bytes wait for more.
    if (FRecvPos >= FRecvBuf.size() || ret == Z_BUF_ERROR) break;
  }
  buffer.resize(got);
  if (FRecvPos >= FRecvBuf.size() || FDecompressEnded) {
    FRecvBuf.clear();
    FRecvPos = 0;
  }
}

std::unique_ptr<TPxConnectionIntercept> TPxServerCompressionIntercept::Accept(TPxTCPConnection*) {
  auto intercept = std::make_unique<TPxCompressionIntercept>();
  // The setter brings the server's level into 0 to 9.
  intercept->SetCompressionLevel(FCompressionLevel);
  return intercept;
}

}  // namespace Praxo
