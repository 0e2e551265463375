// The plain TCP IO handler over POSIX sockets (IPv4 and IPv6); base of the TLS handlers.
#pragma once

#include <memory>

#include "core/PxIOHandlerSocket.h"

namespace Praxo {

class TPxIOHandlerStack : public TPxIOHandlerSocket {
 public:
  TPxIOHandlerStack();
  ~TPxIOHandlerStack() override;

  /// The handler made for a connection that has none.
  static std::unique_ptr<TPxIOHandlerSocket> MakeDefaultIOHandler();

  void ConnectClient() override;
  long ReadDataFromSource(std::span<std::uint8_t> buffer) override;
  /// The socket's own receive with its receive time-out, not a readiness check and a receive. A
  /// subclass whose ReadDataFromSource changes the bytes (TLS) must not read this way.
  long ReadDataFromSourceWithin(std::span<std::uint8_t> buffer, int ms) override;
  long WriteDataToTarget(const TPxBytes& buffer, std::size_t offset, std::size_t length) override;
  long CheckForError(long result) override;
  /// The socket, while the handler is open and holds no input and no intercept is set.
  int InputWaitHandle() override;
  [[noreturn]] void RaiseError(int errorCode) override;

 protected:
  bool ReadableImpl(int ms) override;
  /// The kernel's file transmission to the socket, while no intercept is set. A subclass whose
  /// WriteDataToTarget changes the bytes (TLS) must not send files this way.
  std::int64_t SendFileToTarget(TPxBytes& head, int fileHandle, std::int64_t count) override;

 private:
  /// Gives the socket SendTimeout when it has another.
  void ApplySendTimeout();
  bool FMoreFollows = false;  ///< sends tell the socket that the file's bytes follow at once
};

}  // namespace Praxo
