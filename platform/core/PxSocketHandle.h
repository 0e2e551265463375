// Socket handles ("bindings"): a POSIX socket with its local and peer address, stream and datagram
// operations, and a wake-up that lets another thread interrupt a wait; collections of bindings and
// lists of sockets waited on together.
#pragma once

#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "system/PxGlobal.h"

namespace Praxo {

// Time-out arguments: a value in milliseconds, or one of these.
inline constexpr int PxTimeoutDefault = -1;   ///< the handler's own setting
inline constexpr int PxTimeoutInfinite = -2;  ///< no limit

/// A socket address in numeric form.
struct TPxSocketAddress {
  std::string IP;
  std::uint16_t Port = 0;
  TPxIPVersion IPVersion = TPxIPVersion::Id_IPv4;
};

/// Keeps SIGPIPE from the calling thread while it lives, for the calls into sockets that have no
/// MSG_NOSIGNAL (sendfile, splice): a peer that has gone is then the EPIPE error alone. A SIGPIPE
/// raised meanwhile is taken back at the end (whatever the calls returned: one that moved some
/// bytes before it met the closed socket raises it too), unless one was pending before. A hold
/// made while another lives on the same thread does nothing: the outer one keeps the signal, so
/// that a caller holding it around many such calls saves the signal calls of each.
class TPxPipeSignalHold {
 public:
  TPxPipeSignalHold();
  ~TPxPipeSignalHold();
  TPxPipeSignalHold(const TPxPipeSignalHold&) = delete;
  TPxPipeSignalHold& operator=(const TPxPipeSignalHold&) = delete;

 private:
  sigset_t FSet;
  sigset_t FPrevious;
  bool FPendingBefore = false;
  bool FNested = false;  ///< another hold of this thread keeps the signal
};

class TPxSocketHandle {
 public:
  TPxSocketHandle();
  ~TPxSocketHandle();
  TPxSocketHandle(const TPxSocketHandle&) = delete;
  TPxSocketHandle& operator=(const TPxSocketHandle&) = delete;

  /// Local address: the one to bind before Bind, the real one after Bind, Connect or Accept.
  const std::string& IP() const { return FIP; }
  void SetIP(std::string value) { FIP = std::move(value); }
  std::uint16_t Port() const { return FPort; }
  void SetPort(std::uint16_t value) { FPort = value; }
  /// A range of local ports tried in order when Port is 0 and the range is set.
  std::uint16_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(std::uint16_t value) { FBoundPortMin = value; }
  std::uint16_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(std::uint16_t value) { FBoundPortMax = value; }
  /// Peer address: the one to connect to before Connect, the real one after Connect or Accept.
  const std::string& PeerIP() const { return FPeerIP; }
  void SetPeerIP(std::string value) { FPeerIP = std::move(value); }
  std::uint16_t PeerPort() const { return FPeerPort; }
  void SetPeerPort(std::uint16_t value) { FPeerPort = value; }
  TPxIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TPxIPVersion value) { FIPVersion = value; }
  /// SO_REUSEADDR before binding (stream sockets only; datagram sockets would share the port).
  bool ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(bool value) { FReuseSocket = value; }

  /// The descriptor, or -1.
  int Handle() const;
  bool HandleAllocated() const { return Handle() >= 0; }
  int SocketType() const { return FSocketType; }

  /// Creates the socket of IPVersion's family (SOCK_STREAM or SOCK_DGRAM).
  void AllocateSocket(int socketType = SOCK_STREAM, int protocol = 0);
  /// Binds to IP (empty: any address of the family) and Port, or the first free port of the range;
  /// afterwards IP and Port hold the real local address.
  void Bind();
  void Listen(int backlog = 15);
  /// Accepts one connection of the listener into this handle (allocated here). Waits up to
  /// timeoutMs (PxTimeoutInfinite: no limit); false on time-out or when the listener was stopped.
  bool Accept(TPxSocketHandle& listener, int timeoutMs = PxTimeoutInfinite);
  /// Accepts a connection already queued on the listener, without waiting: false when none is
  /// queued or the listener was stopped.
  bool AcceptPending(TPxSocketHandle& listener);
  /// Connects to PeerIP/PeerPort (numeric). timeoutMs <= 0 or PxTimeoutInfinite: the system's own
  /// limit. Raises EPxConnectTimeout or EPxSocketError; stopped from another thread:
  /// EPxClosedSocket.
  void Connect(int timeoutMs = 0);

  /// Raw stream operations: byte count, 0 for a closed peer (Receive), -errno on failure.
  /// Bytes received are acknowledged at once while an answer goes on (see AckReceived). Send
  /// never raises SIGPIPE. With moreFollows the stream holds the bytes back briefly for
  /// the ones sent next (MSG_MORE), so that both leave in the same segments.
  long Send(const void* data, std::size_t size, bool moreFollows = false);
  /// false: from the third receive of an answer on, bytes are acknowledged as the system's own
  /// rule does, not at once (a bulk upload whose peer keeps its window full gains nothing by an
  /// acknowledgement of each receive, and pays a segment for each). true by default.
  void SetAckWhileStreaming(bool value) {
    FAckWhileStreaming.store(value, std::memory_order_relaxed);
  }
  /// Sends up to count bytes of an open file from its current offset (which advances) straight
  /// from the kernel's page cache (sendfile(2)): the count, 0 at the file's end, -errno on
  /// failure (-EINVAL when the file cannot be sent this way).
  long SendFile(int fileHandle, std::size_t count);
  long Receive(void* data, std::size_t size);
  /// Receive waiting at most timeoutMs (0: not at all) for the first byte, through the socket's
  /// receive time-out (which stays set for later receives until SetReceiveTimeout changes it):
  /// -EAGAIN when nothing came in that time, when a signal interrupted the wait, or when the
  /// handle was stopped.
  long ReceiveWithin(void* data, std::size_t size, int timeoutMs);
  /// The socket's receive time-out (SO_RCVTIMEO) in milliseconds; 0: none. Set only through
  /// these, so that ReceiveWithin sets it only when it changes.
  void SetReceiveTimeout(int timeoutMs);
  int ReceiveTimeout() const;
  /// The socket's send time-out (SO_SNDTIMEO; 0: none): a send that moves no byte for that long
  /// gives -EAGAIN, one that moved some gives their count. Stays set until changed. A listening
  /// socket's, set before Listen, is the one its accepted connections start with.
  void SetSendTimeout(int timeoutMs);
  int SendTimeout() const;
  /// Sends all bytes (raising EPxSocketError on failure).
  void SendAll(const void* data, std::size_t size);

  /// Datagram operations. ip may be a host name.
  std::size_t SendTo(std::string_view ip, std::uint16_t port, const void* data, std::size_t size,
                     TPxIPVersion ipVersion);
  std::size_t SendTo(std::string_view ip, std::uint16_t port, const TPxBytes& data,
                     TPxIPVersion ipVersion);
  /// Receives one datagram into buffer (up to buffer.size() bytes) and reports its sender; returns
  /// the byte count. Raises EPxSocketError (a refused port of a connected socket:
  /// IsConnectionRefused()).
  std::size_t ReceiveFrom(TPxBytes& buffer, std::string& peerIP, std::uint16_t& peerPort,
                          TPxIPVersion& ipVersion);
  /// ReceiveFrom waiting at most timeoutMs (0: not at all) for a datagram through the socket's
  /// receive time-out, as ReceiveWithin waits: one call where a wait and a receive took two. The
  /// byte count, or -EAGAIN when nothing came in that time, a signal interrupted the wait or the
  /// handle was stopped; other failures raise as ReceiveFrom's do.
  long ReceiveFromWithin(TPxBytes& buffer, std::string& peerIP, std::uint16_t& peerPort,
                         TPxIPVersion& ipVersion, int timeoutMs);

  /// Whether data (or a close) is waiting within timeoutMs (PxTimeoutInfinite or negative: no
  /// limit). False on time-out and once the handle was stopped with Wake or Shutdown.
  bool Select(int timeoutMs);
  bool Readable(int timeoutMs) { return Select(timeoutMs); }
  /// Whether the socket can take data within the time.
  bool Writable(int timeoutMs);

  /// Interrupts every wait on this handle, now and later, until it is closed (thread-safe).
  void Wake();
  /// Whether Wake or Shutdown stopped the handle, or it is closed.
  bool Stopped() const;
  /// shutdown(2) of the socket and Wake (thread-safe; the descriptor stays open).
  void Shutdown(int how = SHUT_RDWR);
  /// Closes the socket (thread-safe): a thread blocked on it is woken first, and the descriptor is
  /// closed only when no call uses it any more.
  void CloseSocket();
  /// CloseSocket and forget the addresses.
  void Reset();

  void UpdateBindingLocal();
  void UpdateBindingPeer();

  /// Socket options.
  void SetSockOpt(int level, int option, int value);
  int GetSockOpt(int level, int option) const;
  void SetKeepAliveValues(bool enabled, int idleMs, int intervalMs);
  void SetBroadcastEnabled(bool value);
  void SetNoDelay(bool value);
  void SetSendBufferSize(int bytes);
  void SetReceiveBufferSize(int bytes);

  /// Resolves a host name (or numeric address) to the addresses of the family, in the resolver's
  /// order. Raises EPxResolveError.
  static std::vector<TPxSocketAddress> ResolveAddresses(std::string_view host, std::uint16_t port,
                                                        TPxIPVersion ipVersion);
  static bool IsIPAddress(std::string_view text, TPxIPVersion ipVersion);
  /// Whether two numeric address texts name the same address, however each is written
  /// ("::1" and "0:0:0:0:0:0:0:1"); texts that are not both addresses compare as texts.
  static bool SameAddress(const std::string& a, const std::string& b);

 private:
  class TUse;
  friend class TUse;
  friend class TPxSocketList;
  int WakeHandle();
  void RaiseIfStopped() const;
  /// For a receive waiting timeoutMs: false when the handle was stopped; change tells whether the
  /// socket's receive time-out must be set to timeoutMs first.
  bool ReceiveMayWait(int timeoutMs, bool& change);
  void CloseNow(std::unique_lock<std::mutex>& lock);
  /// Takes an accepted descriptor of the listener, with the peer's address accept gave.
  void Adopt(int fd, const sockaddr_storage& peer, TPxSocketHandle& listener);
  /// What the stream received since its last send, for the acknowledgement of it: the count
  /// of receives (up to 3) and whether the last one is still unacknowledged (bit 4).
  static constexpr std::uint8_t AckUnsent = 4;
  /// After a receive that brought bytes, or (beforeWait) before one that may wait for more.
  void AckReceived(int fd, bool beforeWait);
  /// Sets a SOL_SOCKET time-out option (SO_RCVTIMEO, SO_SNDTIMEO) and keeps its value.
  void SetTimeoutOption(int option, int timeoutMs, int& kept);

  mutable std::mutex FLock;
  int FHandle = -1;
  int FWakeHandle = -1;
  bool FStopped = false;
  int FReceiveTimeout = 0;  ///< SO_RCVTIMEO as last set (ms)
  int FSendTimeout = 0;     ///< SO_SNDTIMEO as last set (ms)
  /// A reader and a writer may be two threads; the state is a hint, a lost update costs at
  /// most one acknowledgement sent late or early.
  std::atomic<std::uint8_t> FReceiveAck{0};
  std::atomic<bool> FAckWhileStreaming{true};
  int FInUse = 0;
  std::vector<int> FPendingClose;
  int FSocketType = SOCK_STREAM;
  std::string FIP;
  std::uint16_t FPort = 0;
  std::uint16_t FBoundPortMin = 0;
  std::uint16_t FBoundPortMax = 0;
  std::string FPeerIP;
  std::uint16_t FPeerPort = 0;
  TPxIPVersion FIPVersion = TPxIPVersion::Id_IPv4;
  bool FReuseSocket = true;
};

/// The bindings of a server: an owning list of handles.
class TPxSocketHandles {
 public:
  TPxSocketHandles() = default;
  TPxSocketHandles(const TPxSocketHandles&) = delete;
  TPxSocketHandles& operator=(const TPxSocketHandles&) = delete;

  TPxSocketHandle& Add();
  std::size_t Count() const { return FItems.size(); }
  TPxSocketHandle& Items(std::size_t index) { return *FItems.at(index); }
  const TPxSocketHandle& Items(std::size_t index) const { return *FItems.at(index); }
  TPxSocketHandle& operator[](std::size_t index) { return Items(index); }
  const TPxSocketHandle& operator[](std::size_t index) const { return Items(index); }
  void Delete(std::size_t index);
  void Clear() { FItems.clear(); }
  /// Copies the address settings (IP, Port, port range, IP version) of another set.
  void Assign(const TPxSocketHandles& source);
  /// The binding with this descriptor, or nullptr.
  TPxSocketHandle* BindingByHandle(int handle);

  auto begin() { return FItems.begin(); }
  auto end() { return FItems.end(); }

 private:
  std::vector<std::unique_ptr<TPxSocketHandle>> FItems;
};

/// Sockets waited on together: which of them is readable within a time. Another thread may end a
/// wait with Wake (and a member's own Wake or Shutdown ends it too).
class TPxSocketList {
 public:
  TPxSocketList();
  ~TPxSocketList();
  TPxSocketList(const TPxSocketList&) = delete;
  TPxSocketList& operator=(const TPxSocketList&) = delete;

  void Add(TPxSocketHandle* handle);
  void Remove(TPxSocketHandle* handle);
  void Clear();
  std::size_t Count() const;
  bool Contains(const TPxSocketHandle* handle) const;
  TPxSocketHandle* Items(std::size_t index) const;

  /// Waits until one or more members are readable (timeoutMs negative: no limit) and returns them
  /// in list order; empty on time-out or Wake.
  std::vector<TPxSocketHandle*> SelectReadList(int timeoutMs);
  /// Whether one or more members are readable within the time.
  bool SelectRead(int timeoutMs) { return !SelectReadList(timeoutMs).empty(); }
  /// Ends the current wait (and the next one, if none is running).
  void Wake();

 private:
  mutable std::mutex FLock;
  std::vector<TPxSocketHandle*> FItems;
  int FWakeHandle = -1;
};

}  // namespace Praxo
