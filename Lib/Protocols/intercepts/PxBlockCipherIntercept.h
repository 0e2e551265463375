// The block-framing intercept: outgoing data is cut into blocks of BlockSize bytes whose last
// byte holds the number of data bytes in the block; every block goes through Encrypt (an
// application's block cipher, through OnSend) on the way out and Decrypt (OnReceive) on the way
// in, and incoming blocks are put back together.
#pragma once

#include <memory>

#include "core/PxIntercept.h"
#include "core/PxServerIntercept.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxBlockCipherIntercept : public TPxConnectionIntercept {
 public:
  TPxBlockCipherIntercept() = default;
  ~TPxBlockCipherIntercept() override = default;

  /// The size of every block on the wire, 2 to 256 (default 16); other values are ignored.
  int BlockSize() const noexcept { return FBlockSize; }
  void SetBlockSize(int value);
  /// Copies the block size and the event handlers.
  void CopySettingsFrom(const TPxBlockCipherIntercept& source);

  /// Whole blocks are taken out of what arrived; the rest waits for the next call (the buffer is
  /// empty while less than a block has come). A length byte of 0 or of BlockSize or more raises
  /// EPxException "Incorrect length in received block (n)".
  void Receive(TPxBytes& buffer) override;
  /// Frames the buffer and hands it to the chained intercept (not to OnSend as a whole).
  void Send(TPxBytes& buffer) override;

  /// Fire OnReceive / OnSend with the block, which they may transform in place.
  virtual void Decrypt(TPxBytes& block);
  virtual void Encrypt(TPxBytes& block);

 private:
  int FBlockSize = 16;
  TPxBytes FIncoming;
};

/// Gives each accepted connection a block intercept of the server's block size (its events are
/// not assigned: an application that ciphers sets them on the connection's intercept).
class TPxServerBlockCipherIntercept : public TPxServerIntercept {
 public:
  TPxServerBlockCipherIntercept() = default;
  ~TPxServerBlockCipherIntercept() override = default;

  int BlockSize() const noexcept { return FBlockSize; }
  void SetBlockSize(int value) { FBlockSize = value; }

  void Init() override {}
  std::unique_ptr<TPxConnectionIntercept> Accept(TPxTCPConnection* connection) override;

 private:
  int FBlockSize = 16;
};

}  // namespace Praxo
