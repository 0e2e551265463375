#include "core/PxCustomTCPServer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <thread>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxServerIOHandlerStack.h"
#include "core/PxTCPConnection.h"
#include "core/PxThread.h"
#include "system/PxException.h"

namespace Praxo {

namespace {

// A connection thread needs little stack; sanitizer builds need more for their shadow frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t ConnectionStackSize = 4 * 1024 * 1024;
#else
constexpr std::size_t ConnectionStackSize = 512 * 1024;
#endif

// Threads parked for the next connection at most at a time, and how long one waits for it
// before it ends.
constexpr std::size_t MaxParkedThreads = 64;
constexpr std::chrono::seconds ParkedThreadIdleTime{10};

// The longest a listener's wait lasts before its stop flag is looked at again, should a wake be
// missed. A server that parks idle connections looks that often whether they are watched.
constexpr int AcceptSliceMs = 1000;
constexpr int IdleCheckSliceMs = 50;

// A turn that has run this long is taken for one held by its peer (a slow reader of a large
// answer, a request that trickles in): its thread does not count against the processors.
constexpr std::int64_t LongTurnNs = 2'000'000;

// Up to this many connections a processor, an idle connection's socket is watched for one report
// per wait instead of for its whole life (see ParkIdle).
constexpr int FewConnectionsPerProcessor = 2;

// The longest a thread waits on the idle set before it looks at the time-outs again, should a
// wake be missed.
constexpr int IdleWaitSliceMs = 1000;

constexpr std::int64_t NoDeadline = INT64_MAX;

// The processors the process may run on: as many threads serve a busy server's idle set.
int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(CPU_COUNT(&set), 1) : 1;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Exceptions that end a connection without being reported: the silent ones (a peer that closed
// gracefully among them).
bool IsSilent(const std::exception& error) {
  return dynamic_cast<const EPxSilentException*>(&error) != nullptr ||
         dynamic_cast<const EAbort*>(&error) != nullptr;
}

}  // namespace

// An epoll instance with an event descriptor among its watches, whose count ends a wait (Wake);
// the waits of the listeners, of parked threads and of the idle set are built on it.
class TEpollWake {
 public:
  TEpollWake(const TEpollWake&) = delete;
  TEpollWake& operator=(const TEpollWake&) = delete;

  /// Ends the current or next wait (thread-safe).
  void Wake() {
    const std::uint64_t one = 1;
    (void)!::write(FWake, &one, sizeof one);
  }

 protected:
  /// wakeEvents and wakeData: how the event descriptor is watched and what a wait reports for it.
  TEpollWake(std::uint32_t wakeEvents, epoll_data_t wakeData) {
    FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = wakeEvents;
    event.data = wakeData;
    if (FEpoll < 0 || FWake < 0 || ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWake, &event) != 0) {
      const int err = errno;
      Close();
      PxRaiseSocketError(err);
    }
  }
  ~TEpollWake() { Close(); }
  /// Takes the wake's count, once a wait reported it.
  void DropWake() {
    std::uint64_t value;
    (void)!::read(FWake, &value, sizeof value);
  }

  int FEpoll = -1;
  int FWake = -1;

 private:
  void Close() {
    if (FEpoll >= 0) ::close(FEpoll);
    if (FWake >= 0) ::close(FWake);
    FEpoll = FWake = -1;
  }
};

// An epoll instance and an event descriptor that wakes its waits: what a listener thread or a
// parked connection thread waits on. A wait ends for the event descriptor (Wake, whose count is
// dropped as the wait ends) or for a listening socket that has a connection queued.
//
// Listening sockets are watched with exclusive waits (EPOLLEXCLUSIVE): a new connection wakes one
// thread that waits, not all of them, and it passes over those that are busy; of the waiting
// threads the kernel wakes the one whose watch came first, so a listener watches from behind
// every connection thread (see TPxCustomTCPServer::NewSlot).
class TExclusiveWait : public TEpollWake {
 public:
  TExclusiveWait() : TEpollWake(EPOLLIN, epoll_data_t{.ptr = nullptr}) {}

  /// Watches a listening socket; what the wait reports for it is tag. A watch added again moves
  /// behind the watches that others added meanwhile.
  void Watch(int socket, void* tag, bool again = false) {
    if (again) ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, socket, nullptr);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.ptr = tag;
    if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, socket, &event) != 0) PxRaiseSocketError(errno);
  }
  /// Waits up to timeoutMs: the tag of a watched socket with a connection queued, or nullptr for
  /// a wake, the time-out or an interrupted wait; woken tells whether Wake ended it.
  void* Wait(int timeoutMs, bool& woken) {
    epoll_event events[4];
    const int count = ::epoll_wait(FEpoll, events, 4, timeoutMs);
    void* ready = nullptr;
    woken = false;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == nullptr) {
        DropWake();
        woken = true;
      } else {
        ready = events[i].data.ptr;
      }
    }
    return ready;
  }
};

// One listener thread per binding: accepts connections until told to stop. When connection
// threads take connections themselves, it waits on its binding from behind them and accepts
// only those that find no connection thread waiting.
class TPxCustomTCPServer::TListenerThread : public TPxThread {
 public:
  TListenerThread(TPxCustomTCPServer* server, TPxSocketHandle* binding, bool behindThreads)
      : TPxThread(true), FServer(server), FBinding(binding) {
    if (behindThreads) {
      FWait = std::make_unique<TExclusiveWait>();
      FWait->Watch(binding->Handle(), this);
    }
  }
  ~TListenerThread() override { StopOnDestroy(); }
  // Also wakes an Accept waiting on the listening socket.
  void Terminate() override {
    TPxThread::Terminate();
    FBinding->Wake();
    if (FWait) FWait->Wake();
  }
  TPxSocketHandle* Binding() const { return FBinding; }
  /// The listener's own wait, when connection threads accept (else nullptr).
  TExclusiveWait* Wait() const { return FWait.get(); }

 protected:
  void Run() override { FServer->ListenerAccept(this, FBinding); }
  bool HandleRunException(const std::exception& error) override {
    if (Terminated()) return false;
    FServer->DoListenException(this, error);
    // Out of descriptors or memory: give the system a moment instead of spinning.
    SleepFor(50);
    return !Terminated();
  }

 private:
  TPxCustomTCPServer* FServer;
  TPxSocketHandle* FBinding;
  std::unique_ptr<TExclusiveWait> FWait;
};

// What serves one connection: its thread, and the objects that live as long as the connection
// (destroyed in reverse order: context, connection, intercept, IO handler).
class TPxCustomTCPServer::TConnectionYarn : public TPxYarn {
 public:
  explicit TConnectionYarn(TPxCustomTCPServer* server) : Server(server) {}
  ~TConnectionYarn() override {
    Context.reset();
    Connection.reset();
    Intercept.reset();
    IOHandler.reset();
  }

  TPxCustomTCPServer* Server;
  std::unique_ptr<TPxIOHandler> IOHandler;
  std::unique_ptr<TPxConnectionIntercept> Intercept;
  std::unique_ptr<TPxTCPConnection> Connection;
  std::unique_ptr<TPxServerContext> Context;
  std::atomic<bool> Terminated{false};
  // Held while the connection is closed, so that the closing on the connection's own thread and
  // a terminate from the stopping thread never run at once.
  std::mutex CloseLock;

  // Of the thread that runs the connection now:
  bool Started = false;  ///< DoConnect ran
  int ParkFd = -1;       ///< this turn asked to wait for input on it (ParkUntilInput)
  int ParkTimeout = 0;
  bool ParkOneShot = false;
  int WatchedFd = -1;  ///< the descriptor the idle set watches for it
  bool WatchOneShot = false;  ///< ... for one report at a time
  /// Its place in the idle set (a server that parks idle connections), from its start on.
  std::uint32_t Slot = UINT32_MAX;
  /// The wait ran out, or the server stops: the next turn ends the connection. Set by whoever
  /// took the connection out of the idle set, before it hands the connection on.
  bool Expired = false;
};

// The idle connections of a server that parks them. One epoll instance watches the socket of
// each connection that has waited there, for the rest of its life (edge-triggered: each arrival
// of input, or the peer's close, is reported once, to one waiting thread), the listening
// sockets (so that a waiting thread also takes new connections) and an event descriptor that
// hands connections to the waiting threads. Every thread of the server that has nothing to do
// waits on it, and a thread whose connection went idle or ended looks at it first without
// waiting.
//
// Each connection has a slot from its start to its end, which a report names by index and
// generation (a report may come after the connection ended and the slot went to another). The
// slot's state word tells whether the connection is idle (waiting, no thread has it) or busy
// (a thread runs its turn), and whether input was reported while busy (pending). A report takes
// an idle connection (idle to busy) or marks a busy one pending, so that turns never overlap;
// a turn that ends finds a pending report and looks for input again instead of going idle,
// so that no input that arrived meanwhile is left waiting. Slots live until the server stops.
class TPxCustomTCPServer::TIdleSet : public TEpollWake {
 public:
  static constexpr std::uint64_t WakeTag = 0;
  // The state word: the slot's generation (bits 32 and up; a new connection's slot gets the
  // next), a count of its connection's idle waits (bits 2 to 31: a slot taken idle by its
  // deadline or by the stop is taken only in the wait that was looked at) and the state.
  static constexpr std::uint64_t StateMask = 3;
  static constexpr std::uint64_t Free = 0;
  static constexpr std::uint64_t IdleState = 1;
  static constexpr std::uint64_t Busy = 2;
  static constexpr std::uint64_t Pending = 3;  ///< busy, and input was reported meanwhile
  static constexpr std::uint64_t WaitStep = 4;
  static constexpr std::uint64_t WaitMask = 0xFFFFFFFCull;
  struct alignas(64) TSlot {
    std::atomic<std::uint64_t> State{0};
    std::atomic<TConnectionYarn*> Yarn{nullptr};
    /// When the current idle wait ends (steady clock, ns; NoDeadline: never).
    std::atomic<std::int64_t> Deadline{NoDeadline};
  };
  static constexpr std::uint32_t ChunkSlots = 1024;
  static constexpr std::uint32_t MaxChunks = 4096;

  // Edge-triggered: each Wake wakes one waiting thread, which passes the wake on when more is
  // left to take (see TakeHandedOver).
  TIdleSet() : TEpollWake(EPOLLIN | EPOLLET, epoll_data_t{.u64 = WakeTag}) {}
  ~TIdleSet() {
    for (auto& chunk : FChunks) delete[] chunk.load(std::memory_order_relaxed);
  }
  /// Watches a listening socket ahead of the listener's own watch (exclusive: a new connection
  /// wakes one waiting thread). Level-triggered: the thread a report reaches takes one
  /// connection, and the socket is reported again, to the next thread, while more are queued;
  /// so none waits for the next one to arrive, and no thread takes more than it serves (an
  /// edge-triggered watch would have the thread take all of them, one accept more than there
  /// were, and hand the others over).
  void WatchListener(TPxSocketHandle* binding) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLEXCLUSIVE;
    event.data.u64 = reinterpret_cast<std::uintptr_t>(binding) | 1;
    if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, binding->Handle(), &event) != 0)
      PxRaiseSocketError(errno);
  }
  /// Watches a connection's socket (again, when watched), its reports naming the slot as it
  /// is now: each arrival of input is reported, or with oneShot only the first (or what is
  /// there already) until it is watched again; false when the system refused.
  bool Watch(int fd, std::uint32_t index, bool oneShot, bool watched) {
    const std::uint64_t generation = At(index).State.load(std::memory_order_relaxed) >> 32;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    if (oneShot) event.events |= EPOLLONESHOT;
    event.data.u64 = (generation << 32) | (std::uint64_t(index) << 2) | 2;
    if (::epoll_ctl(FEpoll, watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0) return true;
    // A watch that went with an earlier descriptor of the same number, or one still there.
    if (errno != ENOENT && errno != EEXIST) return false;
    return ::epoll_ctl(FEpoll, errno == ENOENT ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &event) == 0;
  }
  static bool IsSlotTag(std::uint64_t tag) { return (tag & 3) == 2; }
  /// Waits up to timeoutMs (0: not at all) for reports, at most max: their tags and count.
  int Wait(int timeoutMs, std::uint64_t* tags, int max) {
    epoll_event events[4];
    const int count = ::epoll_wait(FEpoll, events, std::min(max, 4), timeoutMs);
    for (int i = 0; i < count; ++i) {
      tags[i] = events[i].data.u64;
      if (tags[i] == WakeTag) DropWake();
    }
    return std::max(count, 0);
  }
  // Wake (of the base) wakes one waiting thread, or the next one to look (thread-safe).
  /// Whether reports wait to be taken.
  bool HasReports() const {
    pollfd item{FEpoll, POLLIN, 0};
    return ::poll(&item, 1, 0) == 1;
  }

  TSlot& At(std::uint32_t index) {
    return FChunks[index / ChunkSlots].load(std::memory_order_acquire)[index % ChunkSlots];
  }
  /// A slot for a new connection, busy (its first turn runs), under the server's lock; UINT32_MAX
  /// when there is none.
  std::uint32_t NewSlot(TConnectionYarn* yarn) {
    std::uint32_t index;
    if (!FFree.empty()) {
      index = FFree.back();
      FFree.pop_back();
    } else {
      if (FUsed == ChunkSlots * MaxChunks) return UINT32_MAX;
      if (FUsed % ChunkSlots == 0)
        FChunks[FUsed / ChunkSlots].store(new TSlot[ChunkSlots], std::memory_order_release);
      index = FUsed;
      FUsed.store(FUsed + 1, std::memory_order_release);
    }
    TSlot& slot = At(index);
    slot.Yarn.store(yarn, std::memory_order_relaxed);
    const std::uint64_t generation = (slot.State.load(std::memory_order_relaxed) >> 32) + 1;
    slot.State.store(generation << 32 | Busy, std::memory_order_release);
    return index;
  }
  /// The connection ended: its slot's late reports are ignored, and it goes to a new one
  /// (under the server's lock).
  void FreeSlot(std::uint32_t index) {
    TSlot& slot = At(index);
    slot.State.store(slot.State.load(std::memory_order_relaxed) & ~(WaitMask | StateMask),
                     std::memory_order_release);
    slot.Yarn.store(nullptr, std::memory_order_relaxed);
    FFree.push_back(index);
  }
  /// Slots made so far (each below it may be looked at).
  std::uint32_t Used() const { return FUsed.load(std::memory_order_acquire); }

  /// A report for the tag: the idle connection, now the caller's (busy); nullptr when it was
  /// busy (then marked pending) or the report came after its end.
  TConnectionYarn* TakeReported(std::uint64_t tag) {
    TSlot& slot = At(static_cast<std::uint32_t>((tag >> 2) & 0x3FFFFFFF));
    std::uint64_t state = slot.State.load(std::memory_order_acquire);
    for (;;) {
      if ((state >> 32) != (tag >> 32) || (state & StateMask) == Free ||
          (state & StateMask) == Pending)
        return nullptr;
      const std::uint64_t next = (state & StateMask) == IdleState ? (state & ~StateMask) | Busy
                                                                 : (state & ~StateMask) | Pending;
      if (slot.State.compare_exchange_weak(state, next, std::memory_order_acq_rel)) {
        if ((state & StateMask) != IdleState) return nullptr;
        return slot.Yarn.load(std::memory_order_relaxed);
      }
    }
  }
  /// The idle connection in the wait given by state (as read from the slot), now the caller's;
  /// false when it is no longer in that wait.
  bool TakeIdle(TSlot& slot, std::uint64_t state) {
    if ((state & StateMask) != IdleState) return false;
    return slot.State.compare_exchange_strong(state, (state & ~StateMask) | Busy,
                                              std::memory_order_acq_rel);
  }
  /// The busy connection of the caller goes idle: true; false, and it stays busy, when input was
  /// reported meanwhile (the pending mark is taken away: the caller looks for input again).
  bool GoIdle(TSlot& slot, std::uint64_t& idleState) {
    std::uint64_t state = slot.State.load(std::memory_order_relaxed);
    for (;;) {
      if ((state & StateMask) == Pending) {
        if (slot.State.compare_exchange_weak(state, (state & ~StateMask) | Busy,
                                             std::memory_order_acq_rel))
          return false;
        continue;
      }
      const std::uint64_t waits = ((state & WaitMask) + WaitStep) & WaitMask;
      idleState = (state & ~(WaitMask | StateMask)) | waits | IdleState;
      if (slot.State.compare_exchange_weak(state, idleState, std::memory_order_acq_rel))
        return true;
    }
  }
  /// The earliest deadline is at most deadline; true when it was later.
  bool LowerNextExpiry(std::int64_t deadline) {
    std::int64_t current = NextExpiry.load(std::memory_order_relaxed);
    while (deadline < current) {
      if (NextExpiry.compare_exchange_weak(current, deadline)) return true;
    }
    return false;
  }

  /// Connections whose socket the set watches.
  std::atomic<int> Watched{0};
  /// No idle connection's deadline is earlier (steady clock, ns); may be earlier than any.
  std::atomic<std::int64_t> NextExpiry{NoDeadline};
  std::mutex ExpiryLock;  ///< held by the thread that looks for ended waits

 private:
  std::atomic<TSlot*> FChunks[MaxChunks]{};
  std::atomic<std::uint32_t> FUsed{0};
  std::vector<std::uint32_t> FFree;  ///< under the server's lock
};

// When the turn of a connection thread of a server that parks idle connections began (steady
// clock, ns; 0: between turns). Written by its thread only, read by the others.
struct alignas(64) TPxCustomTCPServer::TTurnClock {
  std::atomic<std::int64_t> Since{0};
};

// Where a connection thread waits for its next connection: a hand-over from a listener, the
// server's stop, or (when the server's threads accept) a connection queued on a listening
// binding. A thread takes a slot when it first parks and gives it back when it ends; slots live
// until the server has stopped and joined every thread.
struct TPxCustomTCPServer::TParkedThread {
  TExclusiveWait Wait;
  TConnectionYarn* Next = nullptr;  ///< handed over by a listener (under the server's lock)
  bool Stop = false;                ///< the server stops: the thread ends
  bool Join = false;                ///< wanted on the idle set (a server that parks idle ones)
};

TPxCustomTCPServer::TPxCustomTCPServer() = default;

TPxCustomTCPServer::~TPxCustomTCPServer() {
  StopOnDestroy();
}

void TPxCustomTCPServer::StopOnDestroy() noexcept {
  detail::PxStopServerOnDestroy(*this, FActivatedAs, "TPxCustomTCPServer.StopOnDestroy");
}

void TPxCustomTCPServer::SetActive(bool value) {
  if (value == FActive.load()) return;
  if (value) {
    FActivatedAs = &typeid(*this);
    Startup();
  } else {
    Shutdown();
  }
}

void TPxCustomTCPServer::SetParksIdleConnections(bool value) {
  if (FActive)
    throw EPxException(LoadResString(PxResourceStringsCore::RSServerCannotChangeWhileActive));
  FParkIdle = value;
}

void TPxCustomTCPServer::SetIOHandler(TPxServerIOHandler* value) {
  if (FActive)
    throw EPxException(LoadResString(PxResourceStringsCore::RSServerCannotChangeWhileActive));
  if (value == FIOHandler) return;
  if (FIOHandler != nullptr && FIOHandler != FImplicitIOHandler.get()) {
    FIOHandler->RemoveFreeNotification(this);
  }
  FIOHandler = value;
  if (value != nullptr) {
    FImplicitIOHandler.reset();
    value->FreeNotification(this);
  }
}

void TPxCustomTCPServer::SetIntercept(TPxServerIntercept* value) {
  if (value == FIntercept) return;
  if (FIntercept != nullptr) FIntercept->RemoveFreeNotification(this);
  FIntercept = value;
  if (value != nullptr) value->FreeNotification(this);
}

void TPxCustomTCPServer::Notification(TPxBaseComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove) {
    if (component == FIOHandler) FIOHandler = nullptr;
    if (component == FIntercept) FIntercept = nullptr;
  }
  TPxComponent::Notification(component, operation);
}

void TPxCustomTCPServer::Startup() {
  FTerminating = false;
  if (FIOHandler == nullptr) {
    FImplicitIOHandler = std::make_unique<TPxServerIOHandlerStack>();
    FIOHandler = FImplicitIOHandler.get();
  }
  FIOHandler->Init();
  try {
    StartListeners();
  } catch (...) {
    StopListeners();
    FListeners.clear();
    FIdleSet.reset();
    FIOHandler->Shutdown();
    throw;
  }
  FActive = true;
}

void TPxCustomTCPServer::StartListeners() {
  if (FBindings.Count() == 0) {
    // Listen on IPv4 and IPv6 at once. With no default port both take the one the system chose
    // for the IPv4 binding, so that one port number reaches the server over either.
    TPxSocketHandle& v4 = FBindings.Add();
    v4.SetIP("0.0.0.0");
    v4.SetIPVersion(TPxIPVersion::Id_IPv4);
    v4.SetPort(FDefaultPort);
    TPxSocketHandle& v6 = FBindings.Add();
    v6.SetIP("::");
    v6.SetIPVersion(TPxIPVersion::Id_IPv6);
    v6.SetPort(FDefaultPort);
    FDefaultBindings = {&v4, &v6};
  }
  std::vector<TPxSocketHandle*> listening;
  for (std::size_t i = 0; i < FBindings.Count(); ++i) {
    TPxSocketHandle& binding = FBindings[i];
    bool isDefault = std::find(FDefaultBindings.begin(), FDefaultBindings.end(), &binding) !=
                     FDefaultBindings.end();
    if (binding.Port() == 0) binding.SetPort(FDefaultPort);
    if (isDefault && binding.IPVersion() == TPxIPVersion::Id_IPv6 && FDefaultPort == 0 &&
        !listening.empty()) {
      binding.SetPort(listening.front()->Port());
    }
    try {
      binding.AllocateSocket(SOCK_STREAM);
      // Accepted connections inherit the send time-out from the listening socket, so that it
      // is set once here rather than on each connection.
      if (FSendTimeout > 0) binding.SetSendTimeout(FSendTimeout);
      binding.Bind();
      binding.Listen(FListenQueue);
    } catch (const EPxSocketError&) {
      binding.CloseSocket();
      // A host without IPv6 (or whose chosen port is taken on it) still serves IPv4 on the
      // bindings the server made itself; bindings the application gave must all work.
      if (!(isDefault && binding.IPVersion() == TPxIPVersion::Id_IPv6 && !listening.empty())) {
        throw;
      }
      continue;
    }
    listening.push_back(&binding);
  }
  // Connection threads wait on the listening sockets themselves when the handler can take a
  // queued connection without waiting; the listeners then accept only what finds none waiting.
  FThreadsAccept = FIOHandler->CanAcceptPending();
  if (FParkIdle) {
    FProcessors = ProcessorCount();
    // The idle set watches the listening sockets before the listeners do, so that a new
    // connection goes to a listener only when no thread waits on the idle set.
    FIdleSet = std::make_unique<TIdleSet>();
    if (FThreadsAccept)
      for (TPxSocketHandle* binding : listening) FIdleSet->WatchListener(binding);
  }
  for (TPxSocketHandle* binding : listening) {
    FListeners.push_back(std::make_unique<TListenerThread>(this, binding, FThreadsAccept));
  }
  for (auto& listener : FListeners) listener->Start();
}

void TPxCustomTCPServer::StopListeners() {
  for (auto& listener : FListeners) {
    listener->Terminate();
  }
  for (auto& listener : FListeners) listener->WaitFor();
  // The listener objects stay until every connection thread has ended: a parked one may still
  // be looking at what its wait reported.
  for (std::size_t i = 0; i < FBindings.Count(); ++i) FBindings[i].CloseSocket();
}

void TPxCustomTCPServer::Shutdown() {
  {
    // Under the lock a thread parks by: one that found the server running has finished adding
    // its watches of the listening sockets before they are closed below, and none adds one after.
    std::lock_guard lock(FConnectionLock);
    FTerminating = true;
  }
  StopListeners();
  TerminateAllContexts();
  JoinConnectionThreads();
  FListeners.clear();
  FFreeSlots.clear();
  FSlots.clear();  // their waits watch the listening sockets of this activation
  FFreeTurnClocks.clear();
  FTurnClocks.clear();
  FIdleSet.reset();
  try {
    if (FIOHandler != nullptr) FIOHandler->Shutdown();
  } catch (...) {
    FActive = false;
    FTerminating = false;
    throw;
  }
  FActive = false;
  FTerminating = false;
}

void TPxCustomTCPServer::TerminateAllContexts() {
  std::lock_guard lock(FConnectionLock);
  bool handed = false;
  for (auto& yarn : FConnections) {
    yarn->Terminated = true;
    // An idle connection is taken out of the idle set and handed to a waiting thread, whose
    // turn ends it. (One that goes idle from now on sees the stop and ends on its own thread.)
    if (FIdleSet && yarn->Slot != UINT32_MAX) {
      TIdleSet::TSlot& slot = FIdleSet->At(yarn->Slot);
      if (FIdleSet->TakeIdle(slot, slot.State.load(std::memory_order_acquire))) {
        yarn->Expired = true;
        FHandedOver.push_back(yarn.get());
        handed = true;
        continue;
      }
    }
    try {
      DoTerminateContext(yarn->Context.get());
    } catch (...) {
      // The connection is closed below in any case.
      PxIgnoreException("TPxCustomTCPServer.DoTerminateContext");
    }
  }
  if (handed) FIdleSet->Wake();
}

void TPxCustomTCPServer::ListenerAccept(TListenerThread* thread, TPxSocketHandle* binding) {
  auto yarn = std::make_unique<TConnectionYarn>(this);
  std::unique_ptr<TPxIOHandler> handler;
  if (TExclusiveWait* wait = thread->Wait()) {
    // Reached only by a connection that found no connection thread waiting.
    bool woken;
    if (wait->Wait(FIdleSet ? IdleCheckSliceMs : AcceptSliceMs, woken) == nullptr) {
      if (FIdleSet && !woken) CheckIdleWatched();
      return;
    }
    if (FTerminating || thread->Terminated()) return;
    handler = FIOHandler->AcceptPending(binding, yarn.get());
  } else {
    handler = FIOHandler->Accept(binding, thread, yarn.get());
  }
  if (!handler) return;  // told to stop, or another thread took the connection
  if (FTerminating || thread->Terminated()) {
    handler->Close();
    return;
  }
  if (!SetUpConnection(*yarn, std::move(handler))) return;
  std::unique_lock lock(FConnectionLock);
  if (FTerminating) return;  // the yarn closes everything as it goes
  PlaceConnection(yarn, lock);
}

bool TPxCustomTCPServer::SetUpConnection(TConnectionYarn& yarn,
                                         std::unique_ptr<TPxIOHandler> handler) {
  handler->SetSendTimeout(FSendTimeout);
  if (FMaxConnections > 0) {
    std::size_t live;
    {
      std::lock_guard lock(FConnectionLock);
      live = FConnections.size();
    }
    if (live >= static_cast<std::size_t>(FMaxConnections)) {
      try {
        DoMaxConnectionsExceeded(handler.get());
      } catch (...) {
        PxIgnoreException("TPxCustomTCPServer.OnMaxConnectionsExceeded");
      }
      handler->Close();
      return false;
    }
  }

  yarn.IOHandler = std::move(handler);
  yarn.Connection = std::make_unique<TPxTCPConnection>();
  yarn.Connection->SetIOHandler(yarn.IOHandler.get());
  if (FIntercept != nullptr) {
    yarn.Intercept = FIntercept->Accept(yarn.Connection.get());
    if (yarn.Intercept) yarn.Connection->SetIntercept(yarn.Intercept.get());
  }
  if (FContextClass) {
    yarn.Context = FContextClass(yarn.Connection.get(), &yarn, &FContexts);
  } else {
    yarn.Context = std::make_unique<TPxServerContext>(yarn.Connection.get(), &yarn, &FContexts);
  }
  yarn.Context->SetServer(this);
  return true;
}

void TPxCustomTCPServer::PlaceConnection(std::unique_ptr<TConnectionYarn>& yarn,
                                         std::unique_lock<std::mutex>& lock) {
  FContexts.Add(yarn->Context.get());
  TConnectionYarn* raw = yarn.get();
  if (FIdleSet && FWaiting.load() > 0) {
    // Threads wait on the idle set: one of them takes it from there.
    FHandedOver.push_back(raw);
    AddConnection(yarn);
    lock.unlock();
    FIdleSet->Wake();
    return;
  }
  if (!FParked.empty()) {
    // The thread parked last is the likeliest to still be in the processor's caches.
    TParkedThread* parked = FParked.back();
    FParked.pop_back();
    AddConnection(yarn);
    parked->Next = raw;
    // Woken once the lock is let go, so that it does not wake only to wait for the lock. Its
    // slot outlives it (a late wake of a slot's next thread is a spurious one).
    lock.unlock();
    parked->Wait.Wake();
    return;
  }
  if (!StartConnectionThread(raw)) {
    FContexts.Remove(raw->Context.get());
    throw EPxThreadCreateError(LoadResString(PxResourceStringsCore::RSThreadCreateError));
  }
  AddConnection(yarn);
}

void TPxCustomTCPServer::AddConnection(std::unique_ptr<TConnectionYarn>& yarn) {
  if (FIdleSet) yarn->Slot = FIdleSet->NewSlot(yarn.get());
  FConnections.push_back(std::move(yarn));
  ++FConnectionCount;
}

bool TPxCustomTCPServer::StartConnectionThread(TConnectionYarn* yarn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, ConnectionStackSize);
  pthread_t handle;
  int rc = yarn != nullptr ? pthread_create(&handle, &attr, ConnectionThreadMain, yarn)
                           : pthread_create(&handle, &attr, IdleWatcherThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  ++FConnectionThreads;
  ++FRunning;
  return true;
}

void* TPxCustomTCPServer::ConnectionThreadMain(void* arg) {
  auto* yarn = static_cast<TConnectionYarn*>(arg);
  TPxCustomTCPServer* server = yarn->Server;
  TParkedThread* self = nullptr;
  TTurnClock* clock = server->FIdleSet ? server->NewTurnClock() : nullptr;
  do server->RunTurn(yarn, clock);
  while ((yarn = server->NextConnection(self)) != nullptr);
  server->EndConnectionThread(self, clock);
  return nullptr;
}

void* TPxCustomTCPServer::IdleWatcherThreadMain(void* arg) {
  auto* server = static_cast<TPxCustomTCPServer*>(arg);
  TParkedThread* self = nullptr;
  TTurnClock* clock = server->NewTurnClock();
  while (TConnectionYarn* yarn = server->NextConnection(self)) server->RunTurn(yarn, clock);
  server->EndConnectionThread(self, clock);
  return nullptr;
}

TPxCustomTCPServer::TTurnClock* TPxCustomTCPServer::NewTurnClock() {
  std::lock_guard lock(FConnectionLock);
  if (!FFreeTurnClocks.empty()) {
    TTurnClock* clock = FFreeTurnClocks.back();
    FFreeTurnClocks.pop_back();
    return clock;
  }
  return FTurnClocks.emplace_back(std::make_unique<TTurnClock>()).get();
}

void TPxCustomTCPServer::RunTurn(TConnectionYarn* yarn, TTurnClock* clock) {
  if (clock == nullptr) return RunConnection(yarn);
  clock->Since.store(NowNs(), std::memory_order_relaxed);
  RunConnection(yarn);
  clock->Since.store(0, std::memory_order_relaxed);
}

int TPxCustomTCPServer::LongTurnsLocked(std::int64_t now) const {
  int count = 0;
  for (const auto& clock : FTurnClocks) {
    const std::int64_t since = clock->Since.load(std::memory_order_relaxed);
    if (since != 0 && now - since >= LongTurnNs) ++count;
  }
  return count;
}

bool TPxCustomTCPServer::OverProcessors() {
  const int running = FRunning.load();
  if (running <= FProcessors) return false;
  std::lock_guard lock(FConnectionLock);
  return running - LongTurnsLocked(NowNs()) > FProcessors;
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::NextConnection(TParkedThread*& self) {
  return FIdleSet ? NextIdleTurn(self) : ParkConnectionThread(self);
}

void TPxCustomTCPServer::RunConnection(TConnectionYarn* yarn) {
  TPxServerContext* context = yarn->Context.get();
  TPxTCPConnection* connection = yarn->Connection.get();
  bool reported = false;
  auto report = [&](const std::exception& error) {
    // Errors caused by the server's own stop are not failures of the connection.
    if (reported || IsSilent(error) || yarn->Terminated || FTerminating) return;
    reported = true;
    try {
      DoException(context, error);
    } catch (...) {
      PxIgnoreException("TPxCustomTCPServer.OnException");
    }
  };
  try {
    bool up;
    if (!yarn->Started) {
      yarn->Started = true;
      connection->DoConnectionStarted();
      ContextCreated(context);
      DoConnect(context);
      up = connection->Connected();
    } else {
      // Back from the idle set: input was reported, unless the wait ran out or the server stops.
      up = !yarn->Expired && connection->IOHandler() != nullptr;
      // The report may stand for input an earlier turn read already: with none there the
      // connection goes back to wait, without a turn that would wait for it on this thread.
      if (up && !yarn->Terminated && !FTerminating && !HasInputNow(connection->IOHandler()) &&
          ParkIdle(yarn, true))
        return;
    }
    // DoExecute answers whether the connection is still up (it asked the source); between turns
    // only the handler's state is looked at, so that a turn asks the source once.
    while (up && !yarn->Terminated && !FTerminating) {
      yarn->ParkFd = -1;
      if (!DoExecute(context)) break;
      // From here on the yarn is another thread's.
      if (yarn->ParkFd >= 0 && ParkIdle(yarn, false)) return;
      up = connection->IOHandler() != nullptr && connection->IOHandler()->Connected();
    }
  } catch (const std::exception& error) {
    report(error);
  } catch (...) {
    EPxException unknown("Unknown exception");
    report(unknown);
  }
  try {
    DoDisconnect(context);
  } catch (const std::exception& error) {
    report(error);
  } catch (...) {
    PxIgnoreException("TPxCustomTCPServer.DoDisconnect");
  }
  {
    std::lock_guard closing(yarn->CloseLock);
    try {
      connection->Disconnect(false);
    } catch (...) {
      // The connection is over either way; its thread ends below.
      PxIgnoreException("TPxCustomTCPServer.Disconnect");
    }
  }
  FinishConnection(yarn);
}

void TPxCustomTCPServer::FinishConnection(TConnectionYarn* yarn) {
  yarn->Context->RemoveFromList();
  std::unique_ptr<TConnectionYarn> own;
  {
    std::lock_guard lock(FConnectionLock);
    auto it = std::find_if(FConnections.begin(), FConnections.end(),
                           [yarn](const auto& item) { return item.get() == yarn; });
    own = std::move(*it);
    FConnections.erase(it);
    --FConnectionCount;
    if (FIdleSet && yarn->Slot != UINT32_MAX) {
      FIdleSet->FreeSlot(yarn->Slot);
      if (yarn->WatchedFd >= 0) FIdleSet->Watched.fetch_sub(1, std::memory_order_relaxed);
    }
    if (FConnections.empty()) FConnectionsGone.notify_all();
  }
  // The context and the connection go on their own thread, which the stopping thread no longer
  // sees; it joins this thread (directly or through a later one) before it goes on.
  own.reset();
}

TPxCustomTCPServer::TParkedThread* TPxCustomTCPServer::NewSlot() {
  auto slot = std::make_unique<TParkedThread>();
  if (FThreadsAccept) {
    for (auto& listener : FListeners) slot->Wait.Watch(listener->Binding()->Handle(), listener.get());
    // The listeners' watches move behind the new one, so that a connection goes to a listener
    // only when no connection thread waits.
    for (auto& listener : FListeners) {
      listener->Wait()->Watch(listener->Binding()->Handle(), listener.get(), true);
    }
  }
  return FSlots.emplace_back(std::move(slot)).get();
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::ParkConnectionThread(
    TParkedThread*& self) {
  {
    std::lock_guard lock(FConnectionLock);
    if (FTerminating || FParked.size() >= MaxParkedThreads) return nullptr;
    if (self == nullptr) {
      if (FFreeSlots.empty()) {
        try {
          self = NewSlot();
        } catch (const std::exception&) {
          return nullptr;  // out of descriptors: the thread ends instead of parking
        }
      } else {
        self = FFreeSlots.back();
        FFreeSlots.pop_back();
      }
    }
    self->Next = nullptr;
    self->Stop = false;
    self->Join = false;
    FParked.push_back(self);
  }
  const auto until = std::chrono::steady_clock::now() + ParkedThreadIdleTime;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    bool woken;
    void* ready = self->Wait.Wait(static_cast<int>(std::max<std::int64_t>(left.count(), 0)), woken);
    if (ready != nullptr) {
      // A connection queued on a listening socket. It is taken even when a hand-over woke the
      // wait as well: the kernel woke this thread alone for it. (A hand-over or the stop is
      // looked at there under the server's lock.)
      if (TConnectionYarn* yarn = TakeConnection(self, static_cast<TListenerThread*>(ready)))
        return yarn;
      if (!woken) continue;
    }
    std::lock_guard lock(FConnectionLock);
    if (self->Next != nullptr || self->Stop || self->Join) return self->Next;
    if (ready == nullptr && std::chrono::steady_clock::now() >= until) {
      // Idle too long: the thread ends (the listener makes a new one when it must).
      FParked.erase(std::find(FParked.begin(), FParked.end(), self));
      return nullptr;
    }
  }
}

std::unique_ptr<TPxCustomTCPServer::TConnectionYarn> TPxCustomTCPServer::AcceptOne(
    TPxSocketHandle* binding, TListenerThread* listener) {
  auto yarn = std::make_unique<TConnectionYarn>(this);
  try {
    std::unique_ptr<TPxIOHandler> handler = FIOHandler->AcceptPending(binding, yarn.get());
    if (!handler) return nullptr;  // another thread took it
    if (FTerminating) {
      handler->Close();
      return nullptr;
    }
    if (!SetUpConnection(*yarn, std::move(handler))) return nullptr;
  } catch (const EPxClosedSocket&) {
    return nullptr;  // the server stops: the binding was closed
  } catch (const std::exception& error) {
    if (FTerminating) return nullptr;
    try {
      if (listener != nullptr) DoListenException(listener, error);
    } catch (...) {
      PxIgnoreException("TPxCustomTCPServer.OnListenException");
    }
    // Out of descriptors or memory: give the system a moment instead of spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return nullptr;
  }
  return yarn;
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::TakeConnection(
    TParkedThread* self, TListenerThread* listener) {
  std::unique_ptr<TConnectionYarn> yarn = AcceptOne(listener->Binding(), listener);
  if (!yarn) return nullptr;
  std::unique_lock lock(FConnectionLock);
  if (FTerminating) return nullptr;  // the yarn closes everything as it goes
  if (self->Next != nullptr || self->Stop) {
    // A listener handed this thread a connection meanwhile: the one it took goes on as the
    // listener's would.
    TConnectionYarn* next = self->Next;
    try {
      PlaceConnection(yarn, lock);
    } catch (const std::exception&) {
      PxIgnoreException("TPxCustomTCPServer.TakeConnection");
    }
    return next;
  }
  // A thread wanted on the idle set was taken off the parked ones already; it runs this first.
  if (!self->Join) FParked.erase(std::find(FParked.begin(), FParked.end(), self));
  FContexts.Add(yarn->Context.get());
  TConnectionYarn* raw = yarn.get();
  AddConnection(yarn);
  return raw;
}

void TPxCustomTCPServer::EndConnectionThread(TParkedThread* slot, TTurnClock* clock) {
  bool joinPrevious;
  pthread_t previous;
  {
    std::lock_guard lock(FConnectionLock);
    if (slot != nullptr) FFreeSlots.push_back(slot);
    if (clock != nullptr) FFreeTurnClocks.push_back(clock);
    joinPrevious = FHasLastFinished;
    previous = FLastFinished;
    FLastFinished = pthread_self();
    FHasLastFinished = true;
    --FRunning;
    if (--FConnectionThreads == 0) FConnectionsGone.notify_all();
  }
  // The stopping thread joins the last thread that ended, and so, through the chain, all.
  if (joinPrevious) pthread_join(previous, nullptr);
}

void TPxCustomTCPServer::JoinConnectionThreads() {
  pthread_t last;
  {
    std::unique_lock lock(FConnectionLock);
    FConnectionsGone.wait(lock, [this] { return FConnections.empty(); });
    // The threads waiting on the idle set end, one passing the wake to the next.
    if (FIdleSet) FIdleSet->Wake();
    // No thread parks from now on (the server is terminating): the parked ones are told to end.
    for (TParkedThread* parked : FParked) {
      parked->Stop = true;
      parked->Wait.Wake();
    }
    FParked.clear();
    FConnectionsGone.wait(lock, [this] { return FConnectionThreads == 0; });
    if (!FHasLastFinished) return;
    last = FLastFinished;
    FHasLastFinished = false;
  }
  // Each thread that ended joined the one that ended before it; joining the last one therefore
  // waits for all of them (and for the contexts they freed).
  pthread_join(last, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Idle connections (a server that parks them)

bool TPxCustomTCPServer::ParkUntilInput(TPxContext* context, int timeoutMs, bool looksFirst) {
  if (!FIdleSet || context == nullptr) return false;
  auto* yarn = dynamic_cast<TConnectionYarn*>(context->Yarn());
  TPxTCPConnection* connection = context->Connection();
  if (yarn == nullptr || yarn->Server != this || connection == nullptr) return false;
  TPxIOHandler* io = connection->IOHandler();
  // An intercept may hold back bytes it took from the socket.
  if (io == nullptr || connection->Intercept() != nullptr) return false;
  const int fd = io->InputWaitHandle();
  if (fd < 0) return false;
  yarn->ParkFd = fd;
  yarn->ParkTimeout = timeoutMs;
  yarn->ParkOneShot = looksFirst;
  return true;
}

bool TPxCustomTCPServer::ParkIdle(TConnectionYarn* yarn, bool again) {
  TIdleSet& idle = *FIdleSet;
  if (yarn->Slot == UINT32_MAX) return false;
  TIdleSet::TSlot& slot = idle.At(yarn->Slot);
  TPxIOHandler* io = yarn->Connection->IOHandler();
  std::int64_t deadline = NoDeadline;
  int fd = yarn->WatchedFd;
  bool oneShot = yarn->WatchOneShot;
  if (!again) {
    fd = yarn->ParkFd;
    // With few connections for the processors, threads often wait on the idle set, and input
    // that comes while a turn ends would wake one of them for nothing: the socket is watched
    // for one report per wait. With many, a watch for the whole life saves the renewal.
    oneShot = yarn->ParkOneShot || FConnectionCount.load(std::memory_order_relaxed) <=
                                       FewConnectionsPerProcessor * FProcessors;
    // A watch for the whole life reports only input that arrives from now on: what the socket
    // may still hold from before (the last read filled its buffer) is looked for first.
    if (!io->SourceDrained() && HasInputNow(io)) return false;
    if (yarn->WatchedFd != fd && yarn->WatchedFd >= 0) {
      idle.Watched.fetch_sub(1, std::memory_order_relaxed);
      yarn->WatchedFd = -1;
    }
    if (yarn->ParkTimeout > 0) deadline = NowNs() + std::int64_t(yarn->ParkTimeout) * 1000000;
    slot.Deadline.store(deadline, std::memory_order_relaxed);
  }
  yarn->Expired = false;
  std::uint64_t idleState;
  for (;;) {
    // The socket is watched from its first idle wait to its close; a watch for one report
    // (a connection whose turns look for their next input themselves) is renewed each wait,
    // and after a report that came during the turn.
    if (yarn->WatchedFd < 0 || oneShot || yarn->WatchOneShot != oneShot) {
      const bool watched = yarn->WatchedFd >= 0;
      if (!idle.Watch(fd, yarn->Slot, oneShot, watched)) {
        // No report could come: the thread keeps the connection.
        if (watched) idle.Watched.fetch_sub(1, std::memory_order_relaxed);
        yarn->WatchedFd = -1;
        return false;
      }
      if (!watched) idle.Watched.fetch_add(1, std::memory_order_relaxed);
      yarn->WatchedFd = fd;
      yarn->WatchOneShot = oneShot;
    }
    if (idle.GoIdle(slot, idleState)) break;
    // Input reported during the turn: the connection stays with this thread while there is some.
    if (HasInputNow(io)) return false;
  }
  // From here on the connection is another thread's, unless it is taken back below: the yarn
  // may be gone already.
  if (FTerminating) {
    // A stop that began meanwhile may have found the connection busy: it ends here, unless
    // another thread has it already.
    return !idle.TakeIdle(slot, idleState);
  }
  // An earlier deadline than the waiting threads know of: one of them looks at it.
  if (deadline != NoDeadline && idle.LowerNextExpiry(deadline)) idle.Wake();
  return true;
}

bool TPxCustomTCPServer::HasInputNow(TPxIOHandler* io) {
  try {
    io->CheckForDataOnSource(0);
  } catch (const EPxSocketError&) {
    return true;  // the turn meets the failure in its read
  }
  return !io->InputBufferIsEmpty() || io->ClosedGracefully() || !io->Opened() ||
         !io->SourceDrained();
}

void TPxCustomTCPServer::ExpireIdle() {
  TIdleSet& idle = *FIdleSet;
  const std::int64_t now = NowNs();
  if (now < idle.NextExpiry.load(std::memory_order_relaxed)) return;
  std::unique_lock scan(idle.ExpiryLock, std::try_to_lock);
  if (!scan.owns_lock()) return;
  // A connection that goes idle during the scan lowers the value itself.
  idle.NextExpiry.store(NoDeadline);
  std::int64_t next = NoDeadline;
  std::vector<TConnectionYarn*> expired;
  const std::uint32_t used = idle.Used();
  for (std::uint32_t index = 0; index < used; ++index) {
    TIdleSet::TSlot& slot = idle.At(index);
    const std::uint64_t state = slot.State.load(std::memory_order_acquire);
    if ((state & TIdleSet::StateMask) != TIdleSet::IdleState) continue;
    const std::int64_t deadline = slot.Deadline.load(std::memory_order_relaxed);
    if (deadline > now) {
      next = std::min(next, deadline);
    } else if (idle.TakeIdle(slot, state)) {
      // Taken in the very wait whose deadline was read: its next turn ends it.
      TConnectionYarn* yarn = slot.Yarn.load(std::memory_order_relaxed);
      yarn->Expired = true;
      expired.push_back(yarn);
    }
  }
  idle.LowerNextExpiry(next);
  if (expired.empty()) return;
  {
    std::lock_guard lock(FConnectionLock);
    FHandedOver.insert(FHandedOver.end(), expired.begin(), expired.end());
  }
  idle.Wake();
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::TakeReport(std::uint64_t tag) {
  if (tag == TIdleSet::WakeTag) return TakeHandedOver();
  if (TIdleSet::IsSlotTag(tag)) return FIdleSet->TakeReported(tag);
  return AcceptQueued(reinterpret_cast<TPxSocketHandle*>(tag & ~std::uint64_t(1)));
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::TakeHandedOver() {
  std::lock_guard lock(FConnectionLock);
  TConnectionYarn* yarn = nullptr;
  if (!FHandedOver.empty()) {
    yarn = FHandedOver.back();
    FHandedOver.pop_back();
  }
  // The wake goes on to the next thread while more is to be taken, or to end them all.
  if (!FHandedOver.empty() || (FTerminating && FConnections.empty())) FIdleSet->Wake();
  return yarn;
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::AcceptQueued(TPxSocketHandle* binding) {
  TListenerThread* listener = nullptr;
  for (auto& item : FListeners)
    if (item->Binding() == binding) listener = item.get();
  // One connection a report: while more are queued the watch reports again, to the next thread.
  std::unique_ptr<TConnectionYarn> yarn = AcceptOne(binding, listener);
  if (!yarn) return nullptr;
  std::lock_guard lock(FConnectionLock);
  if (FTerminating) return nullptr;  // the yarn closes everything as it goes
  FContexts.Add(yarn->Context.get());
  TConnectionYarn* raw = yarn.get();
  AddConnection(yarn);
  return raw;
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::NextIdleTurn(TParkedThread*& self) {
  TIdleSet& idle = *FIdleSet;
  bool wanted = false;  ///< woken from parking to serve the idle set
  for (;;) {
    if (FTerminating) {
      // While the server stops, threads go on taking the idle connections it woke.
      std::lock_guard lock(FConnectionLock);
      if (FConnections.empty()) return nullptr;
    }
    // As many threads serve the idle set (wait on it or run its turns) as there are processors,
    // threads held in long turns not counted, and at most as many wait on it; others park until
    // they are wanted. More would only take turns from each other: a connection whose turn
    // is put off behind another thread's time slice waits milliseconds for its answer.
    if (wanted || !OverProcessors()) {
      if (FWaiting.fetch_add(1) < FProcessors) break;
      --FWaiting;
    }
    // This one parks until it is wanted on the idle set, or for a new connection.
    --FRunning;
    TConnectionYarn* next = ParkConnectionThread(self);
    ++FRunning;
    if (next != nullptr || self == nullptr || !self->Join) return next;
    wanted = true;
  }
  auto endAt = std::chrono::steady_clock::now() + ParkedThreadIdleTime;
  for (;;) {
    ExpireIdle();
    const std::int64_t expiry = idle.NextExpiry.load(std::memory_order_relaxed);
    std::int64_t waitMs = IdleWaitSliceMs;
    if (expiry != NoDeadline)
      waitMs = std::clamp<std::int64_t>((expiry - NowNs()) / 1000000 + 1, 0, waitMs);
    // While fewer threads run than processors, a report that is there at once shows work
    // waiting for a thread: another one is set going.
    std::uint64_t tag;
    bool backlog = false;
    int count = 0;
    if (FRunning.load() < FProcessors) {
      count = idle.Wait(0, &tag, 1);
      backlog = count == 1;
    }
    if (count == 0) count = idle.Wait(static_cast<int>(waitMs), &tag, 1);
    if (count == 1) {
      --FWaiting;
      if (backlog && FWaiting.load() == 0) AddIdleThread();
      if (TConnectionYarn* yarn = TakeReport(tag)) return yarn;
      ++FWaiting;  // a wake with nothing to take (perhaps the stop's, passed on)
    }
    std::lock_guard lock(FConnectionLock);
    if (FTerminating && FConnections.empty()) {
      --FWaiting;
      FIdleSet->Wake();  // on to the next waiting thread
      return nullptr;
    }
    if (FTerminating || std::chrono::steady_clock::now() < endAt) continue;
    // Idle too long: the thread ends, unless it is the last to wait while connections are idle.
    if (FWaiting.load() > 1 || (idle.Watched.load() == 0 && FHandedOver.empty())) {
      --FWaiting;
      return nullptr;
    }
    endAt = std::chrono::steady_clock::now() + ParkedThreadIdleTime;
  }
}

void TPxCustomTCPServer::AddIdleThread() {
  std::unique_lock lock(FConnectionLock);
  if (FTerminating || FRunning.load() - LongTurnsLocked(NowNs()) >= FProcessors) return;
  if (!FParked.empty()) {
    TParkedThread* parked = FParked.back();
    FParked.pop_back();
    parked->Join = true;
    lock.unlock();
    parked->Wait.Wake();
    return;
  }
  StartConnectionThread(nullptr);
}

void TPxCustomTCPServer::CheckIdleWatched() {
  TIdleSet& idle = *FIdleSet;
  std::lock_guard lock(FConnectionLock);
  if (FTerminating || FWaiting.load() > 0) return;
  // Every thread is in a turn while connections wait to be taken, and fewer threads than
  // processors run short turns (the others are held by their peers): another thread takes them.
  if (FRunning.load() - LongTurnsLocked(NowNs()) >= FProcessors) return;
  if (FHandedOver.empty() && !(idle.Watched.load() > 0 && idle.HasReports())) return;
  if (!FParked.empty()) {
    TParkedThread* parked = FParked.back();
    FParked.pop_back();
    parked->Join = true;
    parked->Wait.Wake();
    return;
  }
  StartConnectionThread(nullptr);
}

void TPxCustomTCPServer::ContextCreated(TPxContext* context) {
  if (OnContextCreated) OnContextCreated(context);
}

void TPxCustomTCPServer::DoConnect(TPxContext* context) {
  if (OnConnect) OnConnect(context);
}

bool TPxCustomTCPServer::DoExecute(TPxContext* context) {
  if (OnExecute) {
    OnExecute(context);
  } else {
    WaitForInputOrClose(context);
  }
  return context->Connection()->Connected();
}

void TPxCustomTCPServer::WaitForInputOrClose(TPxContext* context) {
  TPxIOHandler* handler = context->Connection()->IOHandler();
  if (handler == nullptr) return;
  // Nothing reads this connection: what arrives is dropped, so that a waiting byte cannot turn
  // the wait into a busy loop and a talkative peer cannot fill the memory.
  handler->InputBuffer().Clear();
  handler->CheckForDataOnSource(1000);
  handler->InputBuffer().Clear();
  handler->CheckForDisconnect(false);
}

void TPxCustomTCPServer::DoDisconnect(TPxContext* context) {
  if (OnDisconnect) OnDisconnect(context);
}

void TPxCustomTCPServer::DoTerminateContext(TPxContext* context) {
  auto* yarn = dynamic_cast<TConnectionYarn*>(context->Yarn());
  if (yarn != nullptr) {
    yarn->Terminated = true;
    std::lock_guard closing(yarn->CloseLock);
    context->Connection()->Disconnect(false);
  } else {
    context->Connection()->Disconnect(false);
  }
}

void TPxCustomTCPServer::DoException(TPxContext* context, const std::exception& error) {
  if (OnException) OnException(context, error);
}

void TPxCustomTCPServer::DoListenException(TPxThread* thread, const std::exception& error) {
  if (OnListenException) OnListenException(thread, error);
}

void TPxCustomTCPServer::DoMaxConnectionsExceeded(TPxIOHandler* /*ioHandler*/) {}

}  // namespace Praxo
