#include "Protocols/intercepts/PxCompressionIntercept.h"

#include <algorithm>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/zlib/PxZLibHeaders.h"

namespace Praxo {

namespace {

using namespace PxResourceStringsProtocols;

bool IsHardError(int ret) {
  return ret == Z_STREAM_ERROR || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_NEED_DICT ||
         ret == Z_VERSION_ERROR;
}

}  // namespace

TPxCompressionIntercept::~TPxCompressionIntercept() {
  DeinitCompressors();
}

void TPxCompressionIntercept::SetCompressionLevel(TPxCompressionLevel value) {
  if (value > 9) value = 9;
  if (value < 0) value = 0;
  if (value == FCompressionLevel) return;
  FCompressionLevel = value;
  DeinitCompressors();
}

void TPxCompressionIntercept::InitCompressors() {
  if (!FCompressRec) {
    auto rec = std::make_unique<TZStreamRec>();
    rec->zalloc = PxZLibHeaders::zlibAllocMem;
    rec->zfree = PxZLibHeaders::zlibFreeMem;
    if (PxZLibHeaders::deflateInit(rec.get(), FCompressionLevel) != Z_OK)
      throw EPxCompressorInitFailure(LoadResString(RSCompressionInterceptCompressorInitFailure));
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
      buffer.resize(had + area - z.avail_out);
      if (IsHardError(ret))
        throw EPxCompressionError(LoadResString(RSCompressionInterceptCompressionError));
      if (z.avail_out != 0) break;
    }
    FSendBuf.clear();
  }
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
  z_stream& z = *FDecompressRec;
  if (FRecvBuf.size() < 2048) FRecvBuf.resize(2048);
  FRecvSize = static_cast<std::uint32_t>(FRecvBuf.size());
  FRecvCount = 0;
  z.next_in = buffer.data();
  z.avail_in = static_cast<uInt>(std::min<std::size_t>(buffer.size(), UINT32_MAX));
  for (;;) {
    if (FRecvCount == FRecvSize) {
      // Grow geometrically: large inflated buffers cost linear time.
      FRecvBuf.resize(FRecvBuf.size() * 2);
      FRecvSize = static_cast<std::uint32_t>(FRecvBuf.size());
    }
    z.next_out = FRecvBuf.data() + FRecvCount;
    z.avail_out = FRecvSize - FRecvCount;
    int ret = ::inflate(&z, Z_NO_FLUSH);
    FRecvCount = FRecvSize - z.avail_out;
    if (IsHardError(ret))
      throw EPxDecompressionError(LoadResString(RSCompressionInterceptDecompressionError));
    if (ret == Z_STREAM_END) {
      FDecompressEnded = true;
      break;
    }
    if (z.avail_in == 0 && z.avail_out != 0) break;
    if (ret == Z_BUF_ERROR && z.avail_out != 0) break;
  }
  buffer.assign(FRecvBuf.begin(), FRecvBuf.begin() + FRecvCount);
  FRecvCount = 0;
  if (FRecvBuf.size() > (1u << 20)) {
    FRecvBuf.resize(2048);
    FRecvBuf.shrink_to_fit();
  }
}

std::unique_ptr<TPxConnectionIntercept> TPxServerCompressionIntercept::Accept(TPxTCPConnection*) {
  auto intercept = std::make_unique<TPxCompressionIntercept>();
  intercept->SetCompressionLevel(FCompressionLevel);
  return intercept;
}

}  // namespace Praxo
