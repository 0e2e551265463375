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

namespace {

// The descriptors of a relay's two sockets put into non-blocking mode while the relay runs (so
// that a side that stops reading holds up only the bytes going to it), and back afterwards.
class TNonBlockingHold {
 public:
  TNonBlockingHold(int first, int second) : FHandles{first, second} {
    for (int i = 0; i < 2; ++i) {
      FFlags[i] = ::fcntl(FHandles[i], F_GETFL);
      if (FFlags[i] >= 0 && (FFlags[i] & O_NONBLOCK) == 0)
        ::fcntl(FHandles[i], F_SETFL, FFlags[i] | O_NONBLOCK);
    }
  }
  ~TNonBlockingHold() {
    for (int i = 0; i < 2; ++i)
      if (FFlags[i] >= 0 && (FFlags[i] & O_NONBLOCK) == 0) ::fcntl(FHandles[i], F_SETFL, FFlags[i]);
  }
  TNonBlockingHold(const TNonBlockingHold&) = delete;
  TNonBlockingHold& operator=(const TNonBlockingHold&) = delete;

 private:
  int FHandles[2];
  int FFlags[2] = {-1, -1};
};

// One direction of a two-way relay between plain sockets: the bytes read from its source and
// not yet written to its target, in a pipe (spliced) or in memory (copied, or changed by a
// filter). A direction reads its source again only once everything read before has gone out.
struct TDirection {
  int Source = -1;
  int Target = -1;
  TPxIOHandler* TargetHandler = nullptr;
  int Pipe[2] = {-1, -1};
  std::size_t InPipe = 0;
  TPxBytes Pending;
  std::size_t Offset = 0;
  bool SourceOpen = true;
  bool TargetShut = false;

  ~TDirection() {
    for (int fd : Pipe)
      if (fd >= 0) ::close(fd);
  }
  bool Empty() const { return InPipe == 0 && Offset >= Pending.size(); }
  bool Done() const { return !SourceOpen && TargetShut; }
  void Queue(TPxBytes& data) {
    if (data.empty()) return;
    if (Empty()) {
      Pending.swap(data);
      Offset = 0;
    } else {
      Pending.insert(Pending.end(), data.begin(), data.end());
    }
    data.clear();
  }
};

[[noreturn]] void RaiseWriteError(TPxIOHandler& handler, int error) {
  handler.CheckForError(-error);
  throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
}

// The two-way relay between two plain sockets: one poll on both, each direction moving on its
// own, spliced through a pipe of its own unless a filter must see the bytes.
class TSocketRelay {
 public:
  TSocketRelay(TPxIOHandler& first, TPxIOHandler& second, TPxRelayFilter* filter)
      : FHandlers{&first, &second},
        FSockets{TSocketDescriptor(first), TSocketDescriptor(second)},
        FFilter(filter) {}

  bool Usable() const { return FSockets[0].Handle() >= 0 && FSockets[1].Handle() >= 0; }

  int Run(const std::function<bool()>& stopping) {
    TNonBlockingHold nonBlocking(FSockets[0].Handle(), FSockets[1].Handle());
    for (int i = 0; i < 2; ++i) {
      TDirection& d = FDirections[i];
      d.Source = FSockets[i].Handle();
      d.Target = FSockets[1 - i].Handle();
      d.TargetHandler = FHandlers[1 - i];
    }
    if (FFilter == nullptr) OpenPipes();
    // What either side has buffered goes first (bytes that came with the request).
    for (int i = 0; i < 2; ++i) {
      TPxBuffer& buffered = FHandlers[i]->InputBuffer();
      if (!buffered.IsEmpty()) {
        TPxBytes data(buffered.Data(), buffered.Data() + buffered.Size());
        buffered.Clear();
        Received(i, data);
      }
      if (FHandlers[i]->ClosedGracefully()) SourceClosed(i);
    }
    for (;;) {
      for (int i = 0; i < 2; ++i) Flush(i);
      if (FDirections[0].Done() && FDirections[1].Done()) return FFirstClosed;
      if (stopping()) return -1;
      pollfd items[2];
      for (int s = 0; s < 2; ++s) {
        short events = 0;
        if (FDirections[s].SourceOpen && FDirections[s].Empty()) events |= POLLIN;
        if (!FDirections[1 - s].Empty()) events |= POLLOUT;
        // A socket with nothing to wait for is left out: its hang-up would end every wait.
        items[s] = {events != 0 ? FSockets[s].Handle() : -1, events, 0};
      }
      const int n = ::poll(items, 2, RelaySliceMs);
      if (n < 0) {
        if (errno == EINTR) continue;
        PxRaiseSocketError(errno);
      }
      for (int s = 0; s < 2; ++s) {
        const short got = items[s].revents;
        if (got == 0) continue;
        if ((items[s].events & POLLIN) != 0 && (got & (POLLIN | POLLHUP | POLLERR)) != 0)
          Read(s);
        // A write error shows when the bytes are written.
        if ((items[s].events & POLLOUT) != 0 && (got & (POLLOUT | POLLHUP | POLLERR)) != 0)
          Flush(1 - s);
      }
    }
  }

 private:
  void OpenPipes() {
    for (TDirection& d : FDirections) {
      if (::pipe2(d.Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ClosePipes();
        return;
      }
      ::fcntl(d.Pipe[1], F_SETPIPE_SZ, static_cast<int>(SplicePipeSize));
      const int size = ::fcntl(d.Pipe[1], F_GETPIPE_SZ);
      if (size <= 0) {
        ClosePipes();
        return;
      }
      FPipeSize = static_cast<std::size_t>(size);
    }
    FSignals.emplace();
  }
  void ClosePipes() {
    for (TDirection& d : FDirections)
      for (int& fd : d.Pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    FPipeSize = 0;
  }
  bool Spliced() const { return FPipeSize > 0; }

  void SourceClosed(int from) {
    TDirection& d = FDirections[from];
    if (!d.SourceOpen) return;
    d.SourceOpen = false;
    if (FFirstClosed < 0) FFirstClosed = from;
  }

  // Bytes read from side `from`: through the filter, or straight to the other side.
  void Received(int from, TPxBytes& data) {
    if (FFilter == nullptr) {
      FDirections[from].Queue(data);
      return;
    }
    TPxBytes toOther;
    TPxBytes back;
    FFilter->Pass(from, data, toOther, back);
    FDirections[from].Queue(toOther);
    FDirections[1 - from].Queue(back);
  }

  void Read(int from) {
    TDirection& d = FDirections[from];
    if (Spliced()) {
      const ssize_t n = ::splice(d.Source, nullptr, d.Pipe[1], nullptr, FPipeSize,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        d.InPipe = static_cast<std::size_t>(n);
        return;
      }
      if (n == 0) return SourceClosed(from);
      if (errno == EAGAIN || errno == EINTR) return;
      // Sockets the system cannot splice are found at the first move: they are copied instead.
      if (!FSpliced && (errno == EINVAL || errno == ENOSYS)) {
        ClosePipes();
        return Read(from);
      }
      if (errno == ECONNRESET) return SourceClosed(from);
      FHandlers[from]->CheckForError(-errno);
      throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    }
    FBlock.resize(RelayReadSize);
    const ssize_t n = ::recv(d.Source, FBlock.data(), FBlock.size(), 0);
    if (n > 0) {
      FBlock.resize(static_cast<std::size_t>(n));
      Received(from, FBlock);
      return;
    }
    if (n == 0) return SourceClosed(from);
    if (errno == EAGAIN || errno == EINTR) return;
    if (errno == ECONNRESET) return SourceClosed(from);
    FHandlers[from]->CheckForError(-errno);
    throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
  }

  // Writes what direction d holds as far as its target takes it now; once its source has closed
  // and everything has gone out, the target is half-closed (it may still answer).
  void Flush(int index) {
    TDirection& d = FDirections[index];
    while (d.InPipe > 0) {
      const ssize_t n = ::splice(d.Pipe[0], nullptr, d.Target, nullptr, d.InPipe,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        FSpliced = true;
        d.InPipe -= static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      RaiseWriteError(*d.TargetHandler, n == 0 ? EPIPE : errno);
    }
    while (d.Offset < d.Pending.size()) {
      const ssize_t n = ::send(d.Target, d.Pending.data() + d.Offset, d.Pending.size() - d.Offset,
                               MSG_NOSIGNAL);
      if (n > 0) {
        d.Offset += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      RaiseWriteError(*d.TargetHandler, n == 0 ? EPIPE : errno);
    }
    if (d.Offset > 0) {
      d.Pending.clear();
      d.Offset = 0;
    }
    if (!d.SourceOpen && !d.TargetShut) {
      ::shutdown(d.Target, SHUT_WR);
      d.TargetShut = true;
    }
  }

  TPxIOHandler* FHandlers[2];
  TSocketDescriptor FSockets[2];
  TPxRelayFilter* FFilter;
  TDirection FDirections[2];
  std::size_t FPipeSize = 0;  ///< 0: copied through memory
  bool FSpliced = false;      ///< splice(2) has moved bytes of these sockets
  int FFirstClosed = -1;
  std::optional<TPxPipeSignalHold> FSignals;  ///< splice(2) has no MSG_NOSIGNAL
  TPxBytes FBlock;
};

// The relay through the handlers' own buffered reads and writes, for handlers that are not
// plain sockets (TLS) or that have an intercept, which must see every byte.
int HandlerRelay(TPxTCPConnection& first, TPxTCPConnection& second,
                 const std::function<bool()>& stopping, TPxRelayFilter* filter) {
  struct TSide {
    TPxIOHandler* In;
    TPxIOHandlerSocket* Socket;
    bool Open = true;  // the side still sends
  };
  TSide sides[2] = {{first.IOHandler(), first.Socket()}, {second.IOHandler(), second.Socket()}};
  int firstClosed = -1;
  TPxSocketList list;
  for (TSide& side : sides) {
    side.In->SetRecvBufferSize(RelayReadSize);
    list.Add(side.Socket->Binding());
  }
  auto closed = [&](int from) {
    TSide& side = sides[from];
    TSide& other = sides[1 - from];
    side.Open = false;
    if (firstClosed < 0) firstClosed = from;
    list.Remove(side.Socket->Binding());
    if (other.Open) ::shutdown(other.Socket->Binding()->Handle(), SHUT_WR);
  };
  auto pass = [&](int from) {
    TSide& side = sides[from];
    TSide& other = sides[1 - from];
    TPxBuffer& buffer = side.In->InputBuffer();
    if (!buffer.IsEmpty()) {
      if (filter == nullptr) {
        other.In->Write(buffer.Data(), buffer.Size());
        buffer.Clear();
      } else {
        TPxBytes data(buffer.Data(), buffer.Data() + buffer.Size());
        buffer.Clear();
        TPxBytes toOther;
        TPxBytes back;
        filter->Pass(from, data, toOther, back);
        if (!toOther.empty()) other.In->Write(toOther);
        if (!back.empty()) side.In->Write(back);
      }
    }
    if (side.Open && side.In->ClosedGracefully()) closed(from);
  };
  pass(0);
  pass(1);
  while ((sides[0].Open || sides[1].Open) && !stopping()) {
    for (TPxSocketHandle* ready : list.SelectReadList(RelaySliceMs)) {
      for (int i = 0; i < 2; ++i) {
        if (sides[i].Socket->Binding() != ready) continue;
        sides[i].In->CheckForDataOnSource(0);
        pass(i);
      }
    }
  }
  return (sides[0].Open || sides[1].Open) ? -1 : firstClosed;
}

}  // namespace

int PxRelay(TPxTCPConnection& first, TPxTCPConnection& second,
            const std::function<bool()>& stopping, TPxRelayFilter* filter) {
  TPxIOHandler* handlers[2] = {first.IOHandler(), second.IOHandler()};
  if (first.Socket() == nullptr || second.Socket() == nullptr)
    throw EPxTCPConnectionError("The tunnel needs socket connections");
  // Plain sockets are moved straight from socket to socket (their readiness is the socket's);
  // other handlers through their own buffered reads.
  const bool plain = typeid(*handlers[0]) == typeid(TPxIOHandlerStack) &&
                     typeid(*handlers[1]) == typeid(TPxIOHandlerStack) &&
                     PxMovesRaw(*handlers[0], *handlers[1]);
  if (plain) {
    TSocketRelay relay(*handlers[0], *handlers[1], filter);
    if (relay.Usable()) return relay.Run(stopping);
  }
  return HandlerRelay(first, second, stopping, filter);
}

}  // namespace Praxo
