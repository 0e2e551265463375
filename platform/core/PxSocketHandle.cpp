#include "core/PxSocketHandle.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/PxExceptionCore.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "system/PxStack.h"

namespace Praxo {

namespace {

using TClock = std::chrono::steady_clock;

int Family(TPxIPVersion version) {
  return version == TPxIPVersion::Id_IPv6 ? AF_INET6 : AF_INET;
}

// Remaining milliseconds of a wait that began at start; -1 for no limit.
int Remaining(int timeoutMs, TClock::time_point start) {
  if (timeoutMs < 0) return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
  return spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
}

// poll(2) retried on EINTR with the remaining time.
int PollRetry(pollfd* fds, nfds_t count, int timeoutMs) {
  auto start = TClock::now();
  for (;;) {
    int rc = ::poll(fds, count, Remaining(timeoutMs, start));
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

bool MakeAddress(std::string_view ip, std::uint16_t port, TPxIPVersion version,
                 sockaddr_storage& address, socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  std::string text(ip);
  if (version == TPxIPVersion::Id_IPv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    if (text.empty()) {
      a->sin6_addr = in6addr_any;
    } else {
      // A scope ("fe80::1%eth0") is accepted the way the resolver gives it.
      auto percent = text.find('%');
      std::string host = text.substr(0, percent);
      if (::inet_pton(AF_INET6, host.c_str(), &a->sin6_addr) != 1) return false;
      if (percent != std::string::npos) {
        a->sin6_scope_id = if_nametoindex(text.substr(percent + 1).c_str());
      }
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    if (text.empty())
      a->sin_addr.s_addr = htonl(INADDR_ANY);
    else if (::inet_pton(AF_INET, text.c_str(), &a->sin_addr) != 1)
      return false;
    length = sizeof(sockaddr_in);
  }
  return true;
}

TPxSocketAddress FromAddress(const sockaddr_storage& address) {
  TPxSocketAddress result;
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
    // An IPv4 peer of a dual-stack socket is reported as its IPv4 address.
    if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
      ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], text, sizeof text);
      result.IPVersion = TPxIPVersion::Id_IPv4;
    } else {
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      result.IPVersion = TPxIPVersion::Id_IPv6;
    }
    result.Port = ntohs(a->sin6_port);
  } else if (address.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    result.Port = ntohs(a->sin_port);
    result.IPVersion = TPxIPVersion::Id_IPv4;
  }
  result.IP = text;
  return result;
}

// Whether a bound address text is the any-address of its family (or none at all).
bool IsWildcard(const std::string& ip) {
  if (ip.empty()) return true;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, ip.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
  in_addr v4{};
  return ::inet_pton(AF_INET, ip.c_str(), &v4) == 1 && v4.s_addr == htonl(INADDR_ANY);
}

// Numeric address of ip, resolving a host name when needed.
void AddressFor(std::string_view ip, std::uint16_t port, TPxIPVersion version,
                sockaddr_storage& address, socklen_t& length) {
  if (MakeAddress(ip, port, version, address, length)) return;
  auto resolved = TPxSocketHandle::ResolveAddresses(ip, port, version);
  if (resolved.empty() || !MakeAddress(resolved.front().IP, port, version, address, length))
    throw EPxResolveError(PraxoFormat(LoadResString(PxResourceStringsCore::RSCannotResolveHost),
                                      {std::string(ip), std::string()}));
}

void SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  ::fcntl(fd, F_SETFL, flags);
}

}  // namespace

[[noreturn]] void PxRaiseSocketError(int errorCode) {
  throw EPxSocketError(errorCode);
}

// A call that uses the descriptor: the descriptor cannot be closed under it. A call that waits
// in poll(2) asks for the wake descriptor too, which is made then if the handle has none yet (an
// accepted connection gets one only once something waits on it, not for every connection).
class TPxSocketHandle::TUse {
 public:
  explicit TUse(TPxSocketHandle& owner, bool waits = false) : FOwner(owner) {
    std::lock_guard lock(owner.FLock);
    if (owner.FHandle < 0) {
      throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    }
    if (waits) owner.WakeHandle();
    ++owner.FInUse;
    FHandle = owner.FHandle;
    FWake = owner.FWakeHandle;
  }
  ~TUse() {
    std::lock_guard lock(FOwner.FLock);
    if (--FOwner.FInUse == 0) {
      for (int fd : FOwner.FPendingClose) ::close(fd);
      FOwner.FPendingClose.clear();
    }
  }
  int Handle() const { return FHandle; }
  int Wake() const { return FWake; }

 private:
  TPxSocketHandle& FOwner;
  int FHandle = -1;
  int FWake = -1;
};

TPxSocketHandle::TPxSocketHandle() = default;

TPxSocketHandle::~TPxSocketHandle() {
  std::unique_lock lock(FLock);
  CloseNow(lock);
  for (int fd : FPendingClose) ::close(fd);
  FPendingClose.clear();
}

int TPxSocketHandle::Handle() const {
  std::lock_guard lock(FLock);
  return FHandle;
}

int TPxSocketHandle::WakeHandle() {
  // Called with FLock held.
  if (FWakeHandle < 0) {
    FWakeHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWakeHandle >= 0 && FStopped) {
      std::uint64_t one = 1;
      (void)!::write(FWakeHandle, &one, sizeof one);
    }
  }
  return FWakeHandle;
}

void TPxSocketHandle::AllocateSocket(int socketType, int protocol) {
  std::unique_lock lock(FLock);
  if (FHandle >= 0) CloseNow(lock);
  int fd = ::socket(Family(FIPVersion), socketType | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    int err = errno;
    lock.unlock();
    PxRaiseSocketError(err);
  }
  if (FIPVersion == TPxIPVersion::Id_IPv6) {
    // "::" and "0.0.0.0" bindings of one port coexist.
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  FHandle = fd;
  FReceiveTimeout = 0;
  FSendTimeout = 0;
  FSocketType = socketType;
  FReceiveAck.store(0, std::memory_order_relaxed);
  FStopped = false;
  WakeHandle();
}

void TPxSocketHandle::Bind() {
  int fd = Handle();
  if (fd < 0) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSSocketNotAllocated));
  if (FReuseSocket && FSocketType == SOCK_STREAM) {
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_storage address;
  socklen_t length = 0;
  auto bindTo = [&](std::uint16_t port) -> int {
    AddressFor(FIP, port, FIPVersion, address, length);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return 0;
    return errno;
  };
  if (FPort == 0 && (FBoundPortMin != 0 || FBoundPortMax != 0)) {
    std::uint16_t low = FBoundPortMin, high = FBoundPortMax;
    if (high == 0) high = low;
    if (low == 0) low = high;
    if (low > high)
      throw EPxInvalidPortRange(PraxoFormat(
          LoadResString(PxResourceStringsCore::RSInvalidPortRange), {int(low), int(high)}));
    for (unsigned port = low; port <= high; ++port) {
      int err = bindTo(static_cast<std::uint16_t>(port));
      if (err == 0) {
        UpdateBindingLocal();
        return;
      }
      if (err != EADDRINUSE && err != EACCES) PxRaiseSocketError(err);
    }
    throw EPxCanNotBindPortInRange(PraxoFormat(
        LoadResString(PxResourceStringsCore::RSCannotBindRange), {int(low), int(high)}));
  }
  int err = bindTo(FPort);
  if (err == EADDRINUSE)
    throw EPxCouldNotBindSocket(LoadResString(PxResourceStringsCore::RSCouldNotBindSocket));
  if (err != 0) PxRaiseSocketError(err);
  UpdateBindingLocal();
}

void TPxSocketHandle::Listen(int backlog) {
  TUse use(*this);
  if (::listen(use.Handle(), backlog) != 0) PxRaiseSocketError(errno);
  // Accept waits with poll; a non-blocking listener cannot hang when another thread took the
  // connection first.
  SetBlocking(use.Handle(), false);
}

namespace {

// accept4 once on a non-blocking listener: the descriptor, -1 when none is queued (or the peer
// gave up before it was taken, or another thread took it), -2 when the listener was shut down;
// other failures raise.
int AcceptQueued(int listener, sockaddr_storage& peer) {
  for (;;) {
    socklen_t peerLength = sizeof peer;
    const int fd =
        ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) return -1;
    if (err == EINVAL) return -2;
    PxRaiseSocketError(err);
  }
}

}  // namespace

bool TPxSocketHandle::Accept(TPxSocketHandle& listener, int timeoutMs) {
  int fd = -1;
  sockaddr_storage peer{};
  {
    TUse use(listener, true);
    pollfd fds[2] = {{use.Handle(), POLLIN, 0}, {use.Wake(), POLLIN, 0}};
    // A connection already queued is taken at once (a busy server's usual case); the wait
    // comes only when there is none.
    bool wait = listener.Stopped();
    for (;;) {
      if (wait) {
        int rc = PollRetry(fds, use.Wake() >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (rc < 0) PxRaiseSocketError(errno);
        if (rc == 0) return false;
        if (use.Wake() >= 0 && (fds[1].revents & POLLIN)) return false;
      }
      wait = true;
      fd = AcceptQueued(use.Handle(), peer);
      if (fd >= 0) break;
      if (fd == -2) return false;  // the listener was shut down
    }
  }
  Adopt(fd, peer, listener);
  return true;
}

bool TPxSocketHandle::AcceptPending(TPxSocketHandle& listener) {
  sockaddr_storage peer{};
  int fd;
  {
    TUse use(listener);
    if (listener.Stopped()) return false;
    fd = AcceptQueued(use.Handle(), peer);
  }
  if (fd < 0) return false;
  Adopt(fd, peer, listener);
  return true;
}

void TPxSocketHandle::Adopt(int fd, const sockaddr_storage& peer, TPxSocketHandle& listener) {
  {
    std::unique_lock lock(FLock);
    if (FHandle >= 0) CloseNow(lock);
    FHandle = fd;
    FReceiveTimeout = 0;
    FSocketType = SOCK_STREAM;
    FReceiveAck.store(0, std::memory_order_relaxed);
    FStopped = false;
    FIPVersion = listener.IPVersion();
    // The send time-out is the listener's: an accepted socket inherits SO_SNDTIMEO from it.
    FSendTimeout = listener.SendTimeout();
  }
  // The peer's address came with the connection. A listener bound to one address accepts on that
  // address and its port only; a wildcard one is asked which address the connection reached.
  const TPxSocketAddress from = FromAddress(peer);
  FPeerIP = from.IP;
  FPeerPort = from.Port;
  if (IsWildcard(listener.IP())) {
    UpdateBindingLocal();
  } else {
    FIP = listener.IP();
    FPort = listener.Port();
  }
}

void TPxSocketHandle::Connect(int timeoutMs) {
  TUse use(*this, true);
  int fd = use.Handle();
  sockaddr_storage address;
  socklen_t length = 0;
  AddressFor(FPeerIP, FPeerPort, FIPVersion, address, length);
  SetBlocking(fd, false);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  int err = rc == 0 ? 0 : errno;
  if (rc != 0 && err == EINPROGRESS) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {use.Wake(), POLLIN, 0}};
    int wait = (timeoutMs <= 0) ? -1 : timeoutMs;
    rc = PollRetry(fds, use.Wake() >= 0 ? 2 : 1, wait);
    if (rc < 0) {
      err = errno;
    } else if (rc == 0) {
      SetBlocking(fd, true);
      throw EPxConnectTimeout(LoadResString(PxResourceStringsCore::RSConnectTimeout));
    } else if (use.Wake() >= 0 && (fds[1].revents & POLLIN)) {
      SetBlocking(fd, true);
      throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
    } else {
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  SetBlocking(fd, true);
  if (err != 0) PxRaiseSocketError(err);
  UpdateBindingLocal();
  UpdateBindingPeer();
}

long TPxSocketHandle::Send(const void* data, std::size_t size, bool moreFollows) {
  TUse use(*this);
  FReceiveAck.store(0, std::memory_order_relaxed);
  const int flags = MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0);
  for (;;) {
    ssize_t n = ::send(use.Handle(), data, size, flags);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

namespace {
// The holds alive on this thread: one inside another leaves the signal to the outer one, so that
// a loop of sendfile calls held as a whole costs no signal calls per send.
thread_local int tPipeSignalHolds = 0;
}  // namespace

TPxPipeSignalHold::TPxPipeSignalHold() {
  if (tPipeSignalHolds++ > 0) {
    FNested = true;
    return;
  }
  sigemptyset(&FSet);
  sigaddset(&FSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &FSet, &FPrevious);
  if (sigismember(&FPrevious, SIGPIPE) == 1) {
    sigset_t pending;
    sigpending(&pending);
    FPendingBefore = sigismember(&pending, SIGPIPE) == 1;
  }
}

TPxPipeSignalHold::~TPxPipeSignalHold() {
  --tPipeSignalHolds;
  if (FNested) return;
  if (!FPendingBefore) {
    const timespec zero{};
    while (sigtimedwait(&FSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &FPrevious, nullptr);
}

long TPxSocketHandle::SendFile(int fileHandle, std::size_t count) {
  TUse use(*this);
  // sendfile has no MSG_NOSIGNAL: SIGPIPE is held for the call, so that EPIPE is all the caller
  // sees, as with Send.
  TPxPipeSignalHold hold;
  FReceiveAck.store(0, std::memory_order_relaxed);
  for (;;) {
    ssize_t n = ::sendfile(use.Handle(), fileHandle, nullptr, count);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

// Linux delays the acknowledgement of a lone segment (40 ms and more) while the connection
// looks like an exchange of requests and answers, hoping to carry it on this side's next send.
// A peer that waits for that acknowledgement holds the rest of its answer back meanwhile: a
// second write held by Nagle's rule, or a send buffer smaller than two segments (loopback's
// segments are 64 KiB), which leaves one segment in flight at a time. So bytes received since
// the last send are acknowledged at once before a receive that may wait for more (an answer
// complete in one receive lets its acknowledgement ride on the next request), and from the third
// receive of an answer on, when the peer is streaming, as they come, so that the peer sends the
// next segment while this side works on the last. The pure ACKs this sends are ones the delayed
// acknowledgement would have sent alone.
void TPxSocketHandle::AckReceived(int fd, bool beforeWait) {
  if (FSocketType != SOCK_STREAM) return;
  std::uint8_t state = FReceiveAck.load(std::memory_order_relaxed);
  std::uint8_t receives = state & 3;
  if (beforeWait) {
    if ((state & AckUnsent) == 0) return;
  } else {
    if (receives < 3) ++receives;
    if (receives < 3) {
      FReceiveAck.store(receives | AckUnsent, std::memory_order_relaxed);
      return;
    }
    if (!FAckWhileStreaming.load(std::memory_order_relaxed)) {
      FReceiveAck.store(receives, std::memory_order_relaxed);
      return;
    }
  }
  FReceiveAck.store(receives, std::memory_order_relaxed);
  const int on = 1;
  // Best effort: a socket without the option keeps the delayed acknowledgement.
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

long TPxSocketHandle::Receive(void* data, std::size_t size) {
  TUse use(*this);
  AckReceived(use.Handle(), true);
  for (;;) {
    ssize_t n = ::recv(use.Handle(), data, size, 0);
    if (n > 0) AckReceived(use.Handle(), false);
    if (n >= 0) return static_cast<long>(n);
    if (errno != EINTR) return -errno;
  }
}

bool TPxSocketHandle::ReceiveMayWait(int timeoutMs, bool& change) {
  std::lock_guard lock(FLock);
  change = timeoutMs > 0 && FReceiveTimeout != timeoutMs;
  return !FStopped;
}

long TPxSocketHandle::ReceiveWithin(void* data, std::size_t size, int timeoutMs) {
  bool change = false;
  if (!ReceiveMayWait(timeoutMs, change)) return -EAGAIN;
  TUse use(*this);
  if (change) SetReceiveTimeout(timeoutMs);
  if (timeoutMs > 0) AckReceived(use.Handle(), true);
  // The wait is the receive's own: a peer's bytes wake it directly, with no readiness check
  // between. A stop shuts the socket down, which ends the receive too.
  ssize_t n = ::recv(use.Handle(), data, size, timeoutMs > 0 ? 0 : MSG_DONTWAIT);
  if (n > 0) AckReceived(use.Handle(), false);
  if (n >= 0) return static_cast<long>(n);
  return errno == EINTR || errno == EWOULDBLOCK ? -EAGAIN : -errno;
}

void TPxSocketHandle::SetTimeoutOption(int option, int timeoutMs, int& kept) {
  TUse use(*this);
  timeoutMs = std::max(timeoutMs, 0);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::setsockopt(use.Handle(), SOL_SOCKET, option, &tv, sizeof tv) != 0)
    PxRaiseSocketError(errno);
  std::lock_guard lock(FLock);
  kept = timeoutMs;
}

void TPxSocketHandle::SetReceiveTimeout(int timeoutMs) {
  SetTimeoutOption(SO_RCVTIMEO, timeoutMs, FReceiveTimeout);
}

void TPxSocketHandle::SetSendTimeout(int timeoutMs) {
  SetTimeoutOption(SO_SNDTIMEO, timeoutMs, FSendTimeout);
}

int TPxSocketHandle::SendTimeout() const {
  std::lock_guard lock(FLock);
  return FSendTimeout;
}

int TPxSocketHandle::ReceiveTimeout() const {
  std::lock_guard lock(FLock);
  return FReceiveTimeout;
}

void TPxSocketHandle::SendAll(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    long n = Send(p, size);
    if (n < 0) PxRaiseSocketError(static_cast<int>(-n));
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::size_t TPxSocketHandle::SendTo(std::string_view ip, std::uint16_t port, const void* data,
                                    std::size_t size, TPxIPVersion ipVersion) {
  TUse use(*this);
  sockaddr_storage address;
  socklen_t length = 0;
  AddressFor(ip, port, ipVersion, address, length);
  for (;;) {
    ssize_t n = ::sendto(use.Handle(), data, size, MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&address), length);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) PxRaiseSocketError(errno);
  }
}

std::size_t TPxSocketHandle::SendTo(std::string_view ip, std::uint16_t port, const TPxBytes& data,
                                    TPxIPVersion ipVersion) {
  return SendTo(ip, port, data.data(), data.size(), ipVersion);
}

std::size_t TPxSocketHandle::ReceiveFrom(TPxBytes& buffer, std::string& peerIP,
                                         std::uint16_t& peerPort, TPxIPVersion& ipVersion) {
  TUse use(*this);
  sockaddr_storage address{};
  for (;;) {
    socklen_t length = sizeof address;
    ssize_t n = ::recvfrom(use.Handle(), buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&address), &length);
    if (n >= 0) {
      auto peer = FromAddress(address);
      peerIP = peer.IP;
      peerPort = peer.Port;
      ipVersion = peer.IP.empty() ? FIPVersion : peer.IPVersion;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) PxRaiseSocketError(errno);
  }
}

long TPxSocketHandle::ReceiveFromWithin(TPxBytes& buffer, std::string& peerIP,
                                        std::uint16_t& peerPort, TPxIPVersion& ipVersion,
                                        int timeoutMs) {
  bool change = false;
  if (!ReceiveMayWait(timeoutMs, change)) return -EAGAIN;
  TUse use(*this);
  if (change) SetReceiveTimeout(timeoutMs);
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ssize_t n = ::recvfrom(use.Handle(), buffer.data(), buffer.size(), timeoutMs > 0 ? 0 : MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&address), &length);
  if (n < 0) {
    if (errno == EINTR || errno == EWOULDBLOCK) return -EAGAIN;
    PxRaiseSocketError(errno);
  }
  auto peer = FromAddress(address);
  peerIP = peer.IP;
  peerPort = peer.Port;
  ipVersion = peer.IP.empty() ? FIPVersion : peer.IPVersion;
  return static_cast<long>(n);
}

bool TPxSocketHandle::Select(int timeoutMs) {
  TUse use(*this, true);
  pollfd fds[2] = {{use.Handle(), POLLIN, 0}, {use.Wake(), POLLIN, 0}};
  int rc = PollRetry(fds, use.Wake() >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 0) PxRaiseSocketError(errno);
  if (rc == 0) return false;
  if (use.Wake() >= 0 && (fds[1].revents & POLLIN)) return false;  // stopped
  return (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool TPxSocketHandle::Writable(int timeoutMs) {
  TUse use(*this, true);
  pollfd fds[2] = {{use.Handle(), POLLOUT, 0}, {use.Wake(), POLLIN, 0}};
  int rc = PollRetry(fds, use.Wake() >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 0) PxRaiseSocketError(errno);
  if (rc == 0) return false;
  return (fds[0].revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
}

bool TPxSocketHandle::Stopped() const {
  std::lock_guard lock(FLock);
  return FStopped || FHandle < 0;
}

void TPxSocketHandle::Wake() {
  std::lock_guard lock(FLock);
  FStopped = true;
  int wake = WakeHandle();
  if (wake >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
}

void TPxSocketHandle::Shutdown(int how) {
  {
    std::lock_guard lock(FLock);
    if (FHandle >= 0) ::shutdown(FHandle, how);
  }
  Wake();
}

void TPxSocketHandle::CloseNow(std::unique_lock<std::mutex>& lock) {
  (void)lock;  // held by the caller
  if (FHandle >= 0) {
    if (FInUse > 0) {
      // Another thread is blocked on it: wake it, close once it has let go.
      ::shutdown(FHandle, SHUT_RDWR);
      if (FWakeHandle >= 0) {
        std::uint64_t one = 1;
        (void)!::write(FWakeHandle, &one, sizeof one);
      }
      FPendingClose.push_back(FHandle);
      if (FWakeHandle >= 0) FPendingClose.push_back(FWakeHandle);
    } else {
      ::close(FHandle);
      if (FWakeHandle >= 0) ::close(FWakeHandle);
    }
  } else if (FWakeHandle >= 0) {
    if (FInUse > 0)
      FPendingClose.push_back(FWakeHandle);
    else
      ::close(FWakeHandle);
  }
  FHandle = -1;
  FReceiveTimeout = 0;
  FSendTimeout = 0;
  FWakeHandle = -1;
  FStopped = false;
}

void TPxSocketHandle::CloseSocket() {
  std::unique_lock lock(FLock);
  CloseNow(lock);
}

void TPxSocketHandle::Reset() {
  CloseSocket();
  FIP.clear();
  FPort = 0;
  FPeerIP.clear();
  FPeerPort = 0;
}

void TPxSocketHandle::UpdateBindingLocal() {
  int fd = Handle();
  if (fd < 0) return;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    auto local = FromAddress(address);
    FIP = local.IP;
    FPort = local.Port;
  }
}

void TPxSocketHandle::UpdateBindingPeer() {
  int fd = Handle();
  if (fd < 0) return;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    auto peer = FromAddress(address);
    FPeerIP = peer.IP;
    FPeerPort = peer.Port;
  }
}

void TPxSocketHandle::SetSockOpt(int level, int option, int value) {
  TUse use(*this);
  if (::setsockopt(use.Handle(), level, option, &value, sizeof value) != 0)
    PxRaiseSocketError(errno);
}

int TPxSocketHandle::GetSockOpt(int level, int option) const {
  int fd = Handle();
  int value = 0;
  socklen_t length = sizeof value;
  if (fd < 0 || ::getsockopt(fd, level, option, &value, &length) != 0) return 0;
  return value;
}

void TPxSocketHandle::SetKeepAliveValues(bool enabled, int idleMs, int intervalMs) {
  SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, enabled ? 1 : 0);
  if (!enabled) return;
  auto seconds = [](int ms) { return std::max(1, (ms + 999) / 1000); };
  if (idleMs > 0) SetSockOpt(IPPROTO_TCP, TCP_KEEPIDLE, seconds(idleMs));
  if (intervalMs > 0) SetSockOpt(IPPROTO_TCP, TCP_KEEPINTVL, seconds(intervalMs));
}

void TPxSocketHandle::SetBroadcastEnabled(bool value) {
  SetSockOpt(SOL_SOCKET, SO_BROADCAST, value ? 1 : 0);
}

void TPxSocketHandle::SetNoDelay(bool value) {
  SetSockOpt(IPPROTO_TCP, TCP_NODELAY, value ? 1 : 0);
}

void TPxSocketHandle::SetSendBufferSize(int bytes) {
  SetSockOpt(SOL_SOCKET, SO_SNDBUF, bytes);
}

void TPxSocketHandle::SetReceiveBufferSize(int bytes) {
  SetSockOpt(SOL_SOCKET, SO_RCVBUF, bytes);
}

bool TPxSocketHandle::SameAddress(const std::string& a, const std::string& b) {
  std::uint8_t x[16];
  std::uint8_t y[16];
  for (int family : {AF_INET, AF_INET6})
    if (::inet_pton(family, a.c_str(), x) == 1 && ::inet_pton(family, b.c_str(), y) == 1)
      return std::memcmp(x, y, family == AF_INET ? 4 : 16) == 0;
  return a == b;
}

bool TPxSocketHandle::IsIPAddress(std::string_view text, TPxIPVersion ipVersion) {
  if (text.empty()) return false;
  sockaddr_storage address;
  socklen_t length;
  return MakeAddress(text, 0, ipVersion, address, length);
}

std::vector<TPxSocketAddress> TPxSocketHandle::ResolveAddresses(std::string_view host,
                                                                std::uint16_t port,
                                                                TPxIPVersion ipVersion) {
  std::vector<TPxSocketAddress> result;
  std::string name(host);
  if (IsIPAddress(name, ipVersion)) {
    result.push_back({name, port, ipVersion});
    return result;
  }
  std::string reason;
  for (std::string& ip : GStack.ResolveHost(name, ipVersion, &reason))
    result.push_back({std::move(ip), port, ipVersion});
  if (result.empty())
    throw EPxResolveError(
        PraxoFormat(LoadResString(PxResourceStringsCore::RSCannotResolveHost), {name, reason}));
  return result;
}

// ---------------------------------------------------------------------------------------------
// TPxSocketHandles

TPxSocketHandle& TPxSocketHandles::Add() {
  FItems.push_back(std::make_unique<TPxSocketHandle>());
  return *FItems.back();
}

void TPxSocketHandles::Delete(std::size_t index) {
  if (index < FItems.size()) FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

void TPxSocketHandles::Assign(const TPxSocketHandles& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& item : source.FItems) {
    auto& copy = Add();
    copy.SetIP(item->IP());
    copy.SetPort(item->Port());
    copy.SetBoundPortMin(item->BoundPortMin());
    copy.SetBoundPortMax(item->BoundPortMax());
    copy.SetIPVersion(item->IPVersion());
    copy.SetReuseSocket(item->ReuseSocket());
  }
}

TPxSocketHandle* TPxSocketHandles::BindingByHandle(int handle) {
  for (auto& item : FItems)
    if (item->Handle() == handle) return item.get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TPxSocketList

TPxSocketList::TPxSocketList() : FWakeHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TPxSocketList::~TPxSocketList() {
  if (FWakeHandle >= 0) ::close(FWakeHandle);
}

void TPxSocketList::Add(TPxSocketHandle* handle) {
  std::lock_guard lock(FLock);
  if (std::find(FItems.begin(), FItems.end(), handle) == FItems.end()) FItems.push_back(handle);
}

void TPxSocketList::Remove(TPxSocketHandle* handle) {
  std::lock_guard lock(FLock);
  FItems.erase(std::remove(FItems.begin(), FItems.end(), handle), FItems.end());
}

void TPxSocketList::Clear() {
  std::lock_guard lock(FLock);
  FItems.clear();
}

std::size_t TPxSocketList::Count() const {
  std::lock_guard lock(FLock);
  return FItems.size();
}

bool TPxSocketList::Contains(const TPxSocketHandle* handle) const {
  std::lock_guard lock(FLock);
  return std::find(FItems.begin(), FItems.end(), handle) != FItems.end();
}

TPxSocketHandle* TPxSocketList::Items(std::size_t index) const {
  std::lock_guard lock(FLock);
  return index < FItems.size() ? FItems[index] : nullptr;
}

std::vector<TPxSocketHandle*> TPxSocketList::SelectReadList(int timeoutMs) {
  std::vector<TPxSocketHandle*> items;
  {
    std::lock_guard lock(FLock);
    items = FItems;
  }
  // Keep each member's descriptor in use for the wait.
  std::vector<std::unique_ptr<TPxSocketHandle::TUse>> uses;
  std::vector<pollfd> fds;
  std::vector<TPxSocketHandle*> polled;
  for (TPxSocketHandle* h : items) {
    try {
      uses.push_back(std::make_unique<TPxSocketHandle::TUse>(*h, true));
    } catch (const EPxClosedSocket&) {
      continue;  // a closed member cannot become readable
    }
    fds.push_back({uses.back()->Handle(), POLLIN, 0});
    polled.push_back(h);
  }
  std::size_t members = fds.size();
  for (auto& use : uses)
    if (use->Wake() >= 0) fds.push_back({use->Wake(), POLLIN, 0});
  if (FWakeHandle >= 0) fds.push_back({FWakeHandle, POLLIN, 0});

  std::vector<TPxSocketHandle*> result;
  int rc = PollRetry(fds.data(), fds.size(), timeoutMs < 0 ? -1 : timeoutMs);
  if (rc < 0) PxRaiseSocketError(errno);
  if (rc == 0) return result;
  if (FWakeHandle >= 0 && (fds.back().revents & POLLIN)) {
    std::uint64_t value;
    (void)!::read(FWakeHandle, &value, sizeof value);
  }
  for (std::size_t i = 0; i < members; ++i)
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) result.push_back(polled[i]);
  return result;
}

void TPxSocketList::Wake() {
  if (FWakeHandle < 0) return;
  std::uint64_t one = 1;
  (void)!::write(FWakeHandle, &one, sizeof one);
}

}  // namespace Praxo
