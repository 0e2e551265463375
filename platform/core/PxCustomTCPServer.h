// The TCP server frame: listeners for each binding, one thread per connection, contexts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

#include <pthread.h>

#include "core/PxContext.h"
#include "core/PxServerIOHandler.h"
#include "core/PxServerIntercept.h"
#include "core/PxSocketHandle.h"
#include "system/PxComponent.h"

namespace Praxo {

class TPxIOHandler;
class TPxTCPConnection;
class TPxThread;

/// A TCP server. Each binding (IPv4 "0.0.0.0" and IPv6 "::" on DefaultPort when none is set) gets a
/// listener thread that accepts connections through the server IO handler; each accepted
/// connection gets a context of ContextClass and a thread of its own, which runs DoConnect, then
/// DoExecute again and again while it returns true and the connection is up, then DoDisconnect.
/// A thread whose connection ended waits a while, parked, for the next accepted connection, so
/// that a connection seldom has to wait for a thread to be made; a bounded number of threads
/// park at a time.
///
/// A server that parks idle connections (SetParksIdleConnections) lets a connection wait for its
/// peer between turns without a thread: DoExecute calls ParkUntilInput and returns true, the
/// connection goes into the server's idle set, and its thread serves whatever else is ready. The
/// next turn runs on whichever thread finds the peer's input; the turns of one connection never
/// overlap and its context stays the same.
///
/// Shutdown (SetActive(false)) stops accepting, runs DoTerminateContext for every live context
/// (which closes the connection and so wakes a thread blocked in a read), waits for every
/// connection thread to end and only then shuts the server IO handler down. A derived server
/// whose hooks must run on shutdown calls StopOnDestroy() in its own destructor.
class TPxCustomTCPServer : public TPxComponent {
 public:
  TPxCustomTCPServer();
  ~TPxCustomTCPServer() override;

  bool Active() const { return FActive; }
  void SetActive(bool value);

  /// The bindings to listen on; a binding whose port is 0 takes DefaultPort. A binding made with
  /// port 0 reports the port the system chose once the server is active.
  TPxSocketHandles& Bindings() { return FBindings; }
  std::uint16_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(std::uint16_t value) { FDefaultPort = value; }
  /// Connections beyond this count (0: no limit) are refused with DoMaxConnectionsExceeded.
  int MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int value) { FMaxConnections = value; }
  int ListenQueue() const { return FListenQueue; }
  void SetListenQueue(int value) { FListenQueue = value; }
  /// Milliseconds a write to a connection may make no progress (a client that reads nothing)
  /// before the write fails with EPxWriteTimeout and the connection ends; 0: no limit. Given to
  /// each connection's IO handler as its SendTimeout when it is accepted.
  int SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(int value) { FSendTimeout = value > 0 ? value : 0; }
  /// Live connections (served now or idle): a hint, read without a lock.
  int ConnectionCount() const { return FConnectionCount.load(std::memory_order_relaxed); }

  /// The server IO handler; when none is set, a plain socket one is made at activation.
  TPxServerIOHandler* IOHandler() const { return FIOHandler; }
  virtual void SetIOHandler(TPxServerIOHandler* value);
  TPxServerIntercept* Intercept() const { return FIntercept; }
  void SetIntercept(TPxServerIntercept* value);

  const TPxContextClass& ContextClass() const { return FContextClass; }
  void SetContextClass(TPxContextClass value) { FContextClass = std::move(value); }
  TPxContextList& Contexts() { return FContexts; }

  /// Fired on the connection's thread.
  TPxServerThreadEvent OnConnect;
  TPxServerThreadEvent OnExecute;
  TPxServerThreadEvent OnDisconnect;
  TPxServerThreadEvent OnContextCreated;
  /// An exception ended a connection (fired once per failed connection; silent exceptions and a
  /// peer's graceful close are not reported).
  std::function<void(TPxContext* context, const std::exception& error)> OnException;
  /// An exception while a connection was accepted or set up: thread is the listener of its
  /// binding (a parked connection thread that accepts reports it there too, from its own thread).
  std::function<void(TPxThread* thread, const std::exception& error)> OnListenException;

 protected:
  /// Stops the server from a destructor: a derived class whose hooks must run at stop calls it
  /// from its own destructor, while its members still exist. A failing stop goes to the
  /// ignored-exception handler. Debug builds abort when a derived server is still running once
  /// a base destructor is reached.
  void StopOnDestroy() noexcept;
  void Notification(TPxBaseComponent* component, TOperation operation) override;
  virtual void Startup();
  virtual void Shutdown();

  virtual void ContextCreated(TPxContext* context);
  virtual void DoConnect(TPxContext* context);
  virtual bool DoExecute(TPxContext* context);
  virtual void DoDisconnect(TPxContext* context);
  /// Runs on the stopping thread for each live context: closes the connection. (An idle
  /// connection of a server that parks them is taken out of the idle set instead, and ended by
  /// the thread it is handed to.)
  virtual void DoTerminateContext(TPxContext* context);
  virtual void DoException(TPxContext* context, const std::exception& error);
  virtual void DoListenException(TPxThread* thread, const std::exception& error);
  /// The connection was refused because MaxConnections were live; the handler is closed after.
  virtual void DoMaxConnectionsExceeded(TPxIOHandler* ioHandler);

  /// Waits, without holding a CPU, until input arrives or the connection closes; used by a
  /// DoExecute with nothing to do.
  void WaitForInputOrClose(TPxContext* context);
  bool Terminating() const { return FTerminating.load(); }

  /// Whether connections may wait for their peer between turns without a thread of their own
  /// (see ParkUntilInput); off by default, set only while the server is not active.
  bool ParksIdleConnections() const { return FParkIdle; }
  void SetParksIdleConnections(bool value);
  /// Called by DoExecute just before it returns true, when the connection's next turn is to start
  /// only once its peer has sent something (or closed): the connection then waits in the server's
  /// idle set instead of on its thread, which goes on to other connections. timeoutMs > 0: a
  /// connection still silent after that long ends without another turn (DoDisconnect runs, as
  /// for any end). False, and nothing changes, when the server does not park idle connections or
  /// the connection's input cannot be waited for that way (see TPxIOHandler::InputWaitHandle);
  /// the caller then waits itself. looksFirst: the connection's turns look for their next
  /// input on their own thread for a while before they park (a short spin); its socket is then
  /// watched for one report per wait, so that input that comes while a turn looks is not also
  /// reported to a thread that waits on the idle set.
  bool ParkUntilInput(TPxContext* context, int timeoutMs, bool looksFirst = false);

 private:
  class TListenerThread;
  class TConnectionYarn;
  struct TParkedThread;
  class TIdleSet;
  struct TTurnClock;
  friend class TListenerThread;
  friend class TConnectionYarn;

  void StartListeners();
  void StopListeners();
  void TerminateAllContexts();
  void ListenerAccept(TListenerThread* thread, TPxSocketHandle* binding);
  /// Gives an accepted connection its connection, intercept and context; false when it was
  /// refused (and closed).
  bool SetUpConnection(TConnectionYarn& yarn, std::unique_ptr<TPxIOHandler> handler);
  /// Hands a set-up connection to a parked thread or starts a thread for it, which then owns it
  /// (the lock is held, and may be let go); on failure the caller still owns it.
  void PlaceConnection(std::unique_ptr<TConnectionYarn>& yarn, std::unique_lock<std::mutex>& lock);
  static void* ConnectionThreadMain(void* arg);
  /// A thread started to watch the idle set, with no connection of its own yet.
  static void* IdleWatcherThreadMain(void* arg);
  /// Starts a connection thread for the yarn, or one that watches the idle set (nullptr); under
  /// the lock. False when no thread could be made.
  bool StartConnectionThread(TConnectionYarn* yarn);
  /// Runs the connection's turns until it ends (and is freed) or waits in the idle set.
  void RunConnection(TConnectionYarn* yarn);
  /// RunConnection with the thread's turn clock (nullptr when the server has no idle set) set
  /// while it runs.
  void RunTurn(TConnectionYarn* yarn, TTurnClock* clock);
  /// A turn clock for a new connection thread of a server that parks idle connections.
  TTurnClock* NewTurnClock();
  /// Threads whose turn has run for long (held by a slow peer, say), under FConnectionLock: they
  /// do not count against the processors.
  int LongTurnsLocked(std::int64_t now) const;
  /// More threads serve the idle set than processors, long turns not counted: this one parks.
  bool OverProcessors();
  void AddConnection(std::unique_ptr<TConnectionYarn>& yarn);
  /// What a thread does next once its connection ended or went idle: another connection, or
  /// nullptr when the thread is to end.
  TConnectionYarn* NextConnection(TParkedThread*& self);
  /// The same for a server that parks idle connections: what the idle set has ready, else a
  /// wait on it.
  TConnectionYarn* NextIdleTurn(TParkedThread*& self);
  /// Sets one more thread going on the idle set (a parked one, or a new one) while fewer run
  /// than processors.
  void AddIdleThread();
  /// The connection waits in the idle set for its peer's next input (again: once more, after a
  /// report that found none); false when it stays with the caller's thread: input is there
  /// already, it cannot wait there, or the server stops.
  bool ParkIdle(TConnectionYarn* yarn, bool again);
  /// Reads what the source holds without waiting: whether a turn has input to start on (bytes,
  /// the peer's close, a failure, or a source left with more).
  static bool HasInputNow(TPxIOHandler* io);
  /// What one report of the idle set gives: an idle connection whose peer spoke, a new one, one
  /// handed over, or nullptr.
  TConnectionYarn* TakeReport(std::uint64_t tag);
  TConnectionYarn* TakeHandedOver();
  /// Accepts a connection queued on the binding: the caller's, or nullptr when none was taken.
  TConnectionYarn* AcceptQueued(TPxSocketHandle* binding);
  /// Accepts a connection queued on the binding and sets it up: nullptr when none was taken
  /// (another thread took it, it was refused, the server stops, or the error went to the
  /// listener's OnListenException).
  std::unique_ptr<TConnectionYarn> AcceptOne(TPxSocketHandle* binding, TListenerThread* listener);
  /// Ends the waits of idle connections whose time ran out (their next turn ends them).
  void ExpireIdle();
  /// From a listener: a thread is started when connections wait to be taken and every thread
  /// has been in a turn since the last look.
  void CheckIdleWatched();
  void FinishConnection(TConnectionYarn* yarn);
  TConnectionYarn* ParkConnectionThread(TParkedThread*& self);
  TParkedThread* NewSlot();
  /// A parked thread takes the connection queued on the listener's binding: its yarn, or nullptr
  /// when there was none to take.
  TConnectionYarn* TakeConnection(TParkedThread* self, TListenerThread* listener);
  void EndConnectionThread(TParkedThread* slot, TTurnClock* clock);
  void JoinConnectionThreads();

  std::atomic<bool> FActive{false};
  const std::type_info* FActivatedAs = nullptr;  ///< the class that activated the server
  std::atomic<bool> FTerminating{false};
  TPxSocketHandles FBindings;
  std::vector<TPxSocketHandle*> FDefaultBindings;  ///< bindings this server made itself
  std::uint16_t FDefaultPort = 0;
  int FMaxConnections = 0;
  int FListenQueue = 128;
  int FSendTimeout = 0;
  TPxServerIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TPxServerIOHandler> FImplicitIOHandler;
  TPxServerIntercept* FIntercept = nullptr;
  TPxContextClass FContextClass;
  TPxContextList FContexts;
  std::vector<std::unique_ptr<TListenerThread>> FListeners;
  /// Connection threads wait on the listening sockets themselves (the server IO handler can take
  /// a queued connection without waiting).
  bool FThreadsAccept = false;

  /// Connections and their threads: each live connection has its yarn here; a thread without a
  /// connection is parked until the listener hands it one. A thread that ends leaves itself as
  /// the last finished one, to be joined by the next thread that ends or by Shutdown.
  std::mutex FConnectionLock;
  std::condition_variable FConnectionsGone;
  std::vector<std::unique_ptr<TConnectionYarn>> FConnections;
  std::vector<TParkedThread*> FParked;
  /// Slots stay where they are: a listener may wake a slot after it let go of the lock.
  std::vector<std::unique_ptr<TParkedThread>> FSlots;
  std::vector<TParkedThread*> FFreeSlots;
  std::size_t FConnectionThreads = 0;  ///< started and not yet ended
  bool FHasLastFinished = false;
  pthread_t FLastFinished{};
  std::atomic<int> FConnectionCount{0};

  /// Idle connections (a server that parks them): the set they wait in, made at activation; the
  /// threads without a connection wait on it instead of parking.
  bool FParkIdle = false;
  std::unique_ptr<TIdleSet> FIdleSet;
  std::atomic<int> FWaiting{0};  ///< threads waiting on the idle set
  std::atomic<int> FRunning{0};  ///< connection threads not parked
  int FProcessors = 1;
  /// New connections for the threads waiting on the idle set (under FConnectionLock).
  std::vector<TConnectionYarn*> FHandedOver;
  /// The turn clock of each connection thread (under FConnectionLock; a clock is read by others
  /// without it), those of ended threads free for new ones.
  std::vector<std::unique_ptr<TTurnClock>> FTurnClocks;
  std::vector<TTurnClock*> FFreeTurnClocks;
};

}  // namespace Praxo
