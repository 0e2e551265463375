#include "core/PxRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <typeinfo>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace {

// The longest single wait of the relay, so that a stop is noticed.
constexpr int RelaySliceMs = 1000;
// Bytes taken from a socket per read while relaying through memory.
constexpr std::size_t RelayReadSize = 256 * 1024;
// The pipe that bytes spliced from one socket to another pass through.
constexpr std::size_t SplicePipeSize = 1024 * 1024;

void WriteRaw(TPxIOHandler& out, const TPxBytes& block, std::size_t size) {
  std::size_t offset = 0;
  while (offset < size) {
    const long n = out.WriteDataToTarget(block, offset, size - offset);
    if (n < 0) {
      out.CheckForError(n);
      continue;
    }
    if (n == 0) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    offset += static_cast<std::size_t>(n);
  }
}

// Reads one block into the buffer (as much as is there, up to its size); 0 when the peer closed.
std::size_t ReadRaw(TPxIOHandler& in, TPxBytes& block) {
  for (;;) {
    const long n = in.ReadDataFromSource(block);
    if (n >= 0) return static_cast<std::size_t>(n);
    in.CheckForError(n);
  }
}

// A descriptor of its own for the socket of a plain socket handler (none for any other kind of
// handler). It names this socket for as long as the transfer runs, even when another thread
// closes the handler meanwhile; a stopping server shuts the sockets down before it closes them,
// which ends every wait on this descriptor as well.
class TSocketDescriptor {
 public:
  explicit TSocketDescriptor(TPxIOHandler& handler) {
    if (typeid(handler) != typeid(TPxIOHandlerStack)) return;
    TPxSocketHandle* binding = static_cast<TPxIOHandlerStack&>(handler).Binding();
    const int handle = binding != nullptr ? binding->Handle() : -1;
    if (handle < 0) return;
    FHandle = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
    // A handler closed before the copy was made: its number may name another socket by now.
    if (FHandle >= 0 && binding->Handle() != handle) {
      ::close(FHandle);
      FHandle = -1;
      return;
    }
    // Moves on this descriptor wait without limit, as the handler's own reads without limit do:
    // the receive time-out a timed read left on the socket must not cut a transfer short.
    if (FHandle >= 0 && binding->ReceiveTimeout() != 0) binding->SetReceiveTimeout(0);
  }
  ~TSocketDescriptor() {
    if (FHandle >= 0) ::close(FHandle);
  }
  TSocketDescriptor(const TSocketDescriptor&) = delete;
  TSocketDescriptor& operator=(const TSocketDescriptor&) = delete;
  int Handle() const { return FHandle; }

 private:
  int FHandle = -1;
};

// Moves what one of two handlers without intercepts has to the other. Between two plain sockets
// the bytes go through a pipe with splice(2): the kernel hands the received pages on to the
// sending socket, and they are never copied through the process. Other handlers (or sockets the
// system cannot splice) are read into a block of memory and written from it.
class TRawMover {
 public:
  TRawMover(TPxIOHandler& first, TPxIOHandler& second)
      : FHandlers{&first, &second}, FSockets{TSocketDescriptor(first), TSocketDescriptor(second)} {
    if (FSockets[0].Handle() < 0 || FSockets[1].Handle() < 0) return;
    if (::pipe2(FPipe, O_CLOEXEC) != 0) return;
    // A larger pipe takes more per call; the system's own limit may leave it smaller.
    ::fcntl(FPipe[1], F_SETPIPE_SZ, static_cast<int>(SplicePipeSize));
    const int size = ::fcntl(FPipe[1], F_GETPIPE_SZ);
    FPipeSize = size > 0 ? static_cast<std::size_t>(size) : 0;
    if (FPipeSize > 0) FSignals.emplace();
  }
  ~TRawMover() {
    for (int fd : FPipe)
      if (fd >= 0) ::close(fd);
  }
  TRawMover(const TRawMover&) = delete;
  TRawMover& operator=(const TRawMover&) = delete;

  // Moves what handler `from` (0 or 1) has, at most `most` bytes, to the other handler, waiting
  // until something is there (when readTimeout is above 0 at most that many ms, then
  // EPxReadTimeout; else without limit); 0 when the source has closed.
  std::size_t Move(int from, std::size_t most, int readTimeout = 0) {
    TPxIOHandler& in = *FHandlers[from];
    TPxIOHandler& out = *FHandlers[1 - from];
    if (readTimeout > 0) AwaitInput(from, readTimeout);
    if (FPipeSize > 0) {
      const long n = SpliceIn(from, std::min(most, FPipeSize));
      if (n >= 0) {
        SpliceOut(out, 1 - from, static_cast<std::size_t>(n));
        return static_cast<std::size_t>(n);
      }
      // Sockets that cannot be spliced are found at the first move: they are copied instead.
      if (FSpliced || (n != -EINVAL && n != -ENOSYS)) {
        in.CheckForError(n);
        throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
      }
      FPipeSize = 0;
    }
    FBlock.resize(std::min(most, RelayReadSize));
    const std::size_t n = ReadRaw(in, FBlock);
    WriteRaw(out, FBlock, n);
    return n;
  }

 private:
  // Waits up to ms for input (or a close) on handler `from`; EPxReadTimeout when none came.
  void AwaitInput(int from, int ms) {
    const int socket = FSockets[from].Handle();
    if (socket < 0) {
      if (!FHandlers[from]->Readable(ms))
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd item{socket, POLLIN, 0};
      const int n = ::poll(&item, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (n > 0) return;
      if (n == 0 || left.count() <= 0)
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      if (errno != EINTR) PxRaiseSocketError(errno);
    }
  }
  long SpliceIn(int from, std::size_t size) {
    for (;;) {
      const ssize_t n =
          ::splice(FSockets[from].Handle(), nullptr, FPipe[1], nullptr, size, SPLICE_F_MOVE);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -errno;
    }
  }
  // Sends the size bytes the pipe holds (the pipe is empty again afterwards).
  void SpliceOut(TPxIOHandler& out, int to, std::size_t size) {
    while (size > 0) {
      const ssize_t n =
          ::splice(FPipe[0], nullptr, FSockets[to].Handle(), nullptr, size, SPLICE_F_MOVE);
      if (n > 0) {
        FSpliced = true;
        size -= static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
      if (errno == EINTR) continue;
      out.CheckForError(-errno);
      throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    }
  }

  TPxIOHandler* FHandlers[2];
  TSocketDescriptor FSockets[2];
  int FPipe[2] = {-1, -1};
  std::size_t FPipeSize = 0;                  ///< 0: copied through FBlock
  bool FSpliced = false;                      ///< splice(2) has moved bytes of these sockets
  std::optional<TPxPipeSignalHold> FSignals;  ///< splice(2) has no MSG_NOSIGNAL
  TPxBytes FBlock;
};

}  // namespace

bool PxMovesRaw(const TPxIOHandler& in, const TPxIOHandler& out) {
  return in.Intercept() == nullptr && out.Intercept() == nullptr;
}

void PxMoveRaw(TPxIOHandler& in, TPxIOHandler& out, std::int64_t count, int readTimeout) {
  TPxBuffer& buffered = in.InputBuffer();
  std::int64_t left = count;
  if (!buffered.IsEmpty()) {
    const std::size_t take =
        count < 0 ? buffered.Size()
                  : static_cast<std::size_t>(std::min<std::int64_t>(count, buffered.Size()));
    out.Write(buffered.Data(), take);
    buffered.Remove(take);
    if (count >= 0) left -= static_cast<std::int64_t>(take);
  }
  if (count >= 0 && left == 0) return;
  TRawMover mover(in, out);
  while (count < 0 || left > 0) {
    const std::size_t n = mover.Move(0,
                                     count < 0 ? SIZE_MAX
                                               : static_cast<std::size_t>(std::min<std::int64_t>(
                                                     left, std::numeric_limits<int>::max())),
                                     readTimeout);
    if (n == 0) {
      if (count < 0) return;
      throw EPxConnClosedGracefully(
          LoadResString(PxResourceStringsCore::RSConnectionClosedGracefully));
    }
    if (count >= 0) left -= static_cast<std::int64_t>(n);
  }
}

void PxShutdownSocket(TPxIOHandler* handler) noexcept {
  auto* socket = dynamic_cast<TPxIOHandlerSocket*>(handler);
  if (socket != nullptr && socket->Binding() != nullptr) socket->Binding()->Shutdown();
}

void PxRelay(TPxTCPConnection& first, TPxTCPConnection& second,
             const std::function<bool()>& stopping) {
  struct TSide {
    TPxIOHandler* In;
    TPxIOHandlerSocket* Socket;
    bool Open = true;  // the side still sends
  };
  TSide sides[2] = {{first.IOHandler(), first.Socket()}, {second.IOHandler(), second.Socket()}};
  if (sides[0].Socket == nullptr || sides[1].Socket == nullptr)
    throw EPxTCPConnectionError("The tunnel needs socket connections");
  // Plain sockets are moved straight from socket to socket (their readiness is the socket's);
  // other handlers through their own buffered reads.
  const bool raw = typeid(*sides[0].In) == typeid(TPxIOHandlerStack) &&
                   typeid(*sides[1].In) == typeid(TPxIOHandlerStack) &&
                   PxMovesRaw(*sides[0].In, *sides[1].In);
  std::optional<TRawMover> mover;
  if (raw) mover.emplace(*sides[0].In, *sides[1].In);
  TPxSocketList list;
  for (TSide& side : sides) {
    if (!raw) side.In->SetRecvBufferSize(RelayReadSize);
    list.Add(side.Socket->Binding());
  }

  // A side that has closed is half-closed towards the other, which may still answer: a close
  // in one direction ends only that direction.
  auto closed = [&](TSide& side, TSide& other) {
    side.Open = false;
    list.Remove(side.Socket->Binding());
    if (other.Open) ::shutdown(other.Socket->Binding()->Handle(), SHUT_WR);
  };
  // Everything buffered on one side goes to the other (bytes that came with the request first).
  auto pass = [&](int from) {
    TSide& side = sides[from];
    TSide& other = sides[1 - from];
    TPxBuffer& buffer = side.In->InputBuffer();
    if (!buffer.IsEmpty()) {
      other.In->Write(buffer.Data(), buffer.Size());
      buffer.Clear();
    }
    if (side.Open && side.In->ClosedGracefully()) closed(side, other);
  };
  pass(0);
  pass(1);
  while ((sides[0].Open || sides[1].Open) && !stopping()) {
    for (TPxSocketHandle* ready : list.SelectReadList(RelaySliceMs)) {
      for (int i = 0; i < 2; ++i) {
        TSide& side = sides[i];
        if (side.Socket->Binding() != ready) continue;
        if (!raw) {
          side.In->CheckForDataOnSource(0);
          pass(i);
        } else if (mover->Move(i, SIZE_MAX) == 0) {
          closed(side, sides[1 - i]);
        }
      }
    }
  }
}

}  // namespace Praxo
