/*
 * Frames outgoing data into fixed-size blocks that carry their own length and rebuilds the data
 * from incoming blocks. Send frames first and then calls the chained intercept, while Receive lets
 * the chained intercept work first, so the two directions mirror each other. Bytes of an
 * unfinished block stay in FIncoming between calls, so both ends must use the same block size.
 */
#include "Protocols/intercepts/PxBlockCipherIntercept.h"

#include <algorithm>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxFormat.h"
#include "system/PxException.h"

namespace Praxo {

void TPxBlockCipherIntercept::SetBlockSize(int value) {
  // The length byte holds at most 255, which is the data part of a 256-byte block; 2 is the least
  // that leaves room for a data byte.
  if (value >= 2 && value <= 256) FBlockSize = value;
}

void TPxBlockCipherIntercept::CopySettingsFrom(const TPxBlockCipherIntercept& source) {
  FBlockSize = source.FBlockSize;
  OnConnect = source.OnConnect;
  OnDisconnect = source.OnDisconnect;
  OnSend = source.OnSend;
  OnReceive = source.OnReceive;
}

void TPxBlockCipherIntercept::Encrypt(TPxBytes& block) {
  if (OnSend) OnSend(this, block);
}

void TPxBlockCipherIntercept::Decrypt(TPxBytes& block) {
  if (OnReceive) OnReceive(this, block);
}

void TPxBlockCipherIntercept::Send(TPxBytes& buffer) {
  if (!buffer.empty()) {
    const std::size_t size = std::size_t(FBlockSize);
    const std::size_t dataPerBlock = size - 1;
    // Rounds up: with blocks of 16, 40 bytes give (40 + 14) / 15 = 3 blocks, so 48 bytes go out.
    const std::size_t blocks = (buffer.size() + dataPerBlock - 1) / dataPerBlock;
    TPxBytes out;
    out.reserve(blocks * size);
    TPxBytes block;
    for (std::size_t at = 0; at < buffer.size(); at += dataPerBlock) {
      std::size_t n = std::min(dataPerBlock, buffer.size() - at);
      // A short last block is padded with zeros, never with data of the block before.
      block.assign(size, 0);
      std::copy_n(buffer.begin() + std::ptrdiff_t(at), n, block.begin());
      block[size - 1] = std::uint8_t(n);
      Encrypt(block);
      out.insert(out.end(), block.begin(), block.end());
    }
    buffer.swap(out);
  }
  if (Intercept() != nullptr) Intercept()->Send(buffer);
}

void TPxBlockCipherIntercept::Receive(TPxBytes& buffer) {
  if (Intercept() != nullptr) Intercept()->Receive(buffer);
  FIncoming.insert(FIncoming.end(), buffer.begin(), buffer.end());
  buffer.clear();
  const std::size_t size = std::size_t(FBlockSize);
  std::size_t at = 0;
  TPxBytes block;
  while (FIncoming.size() - at >= size) {
    block.assign(FIncoming.begin() + std::ptrdiff_t(at),
                 FIncoming.begin() + std::ptrdiff_t(at + size));
    // Counted as taken before the length check, so a block with a bad length is dropped and the
    // next call starts behind it.
    at += size;
    Decrypt(block);
    // A handler that shortened the block gives length 0 and so the error below.
    std::size_t n = block.size() >= size ? block[size - 1] : 0;
    if (n == 0 || n >= size) {
      FIncoming.erase(FIncoming.begin(), FIncoming.begin() + std::ptrdiff_t(at));
      throw EPxException(PraxoFormat(
          LoadResString(PxResourceStringsProtocols::RSBlockCipherInterceptIncorrectLength),
          {int(n)}));
    }
    buffer.insert(buffer.end(), block.begin(), block.begin() + std::ptrdiff_t(n));
  }
  FIncoming.erase(FIncoming.begin(), FIncoming.begin() + std::ptrdiff_t(at));
}

std::unique_ptr<TPxConnectionIntercept> TPxServerBlockCipherIntercept::Accept(TPxTCPConnection*) {
  auto intercept = std::make_unique<TPxBlockCipherIntercept>();
  // A server value outside 2 to 256 is ignored here, and the intercept keeps its default of 16.
  intercept->SetBlockSize(FBlockSize);
  return intercept;
}

}  // namespace Praxo
