#include "core/PxCustomTCPServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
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

// Exceptions that end a connection without being reported: the silent ones (a peer that closed
// gracefully among them).
bool IsSilent(const std::exception& error) {
  return dynamic_cast<const EPxSilentException*>(&error) != nullptr ||
         dynamic_cast<const EAbort*>(&error) != nullptr;
}

}  // namespace

// One listener thread per binding: accepts connections until told to stop.
class TPxCustomTCPServer::TListenerThread : public TPxThread {
 public:
  TListenerThread(TPxCustomTCPServer* server, TPxSocketHandle* binding)
      : TPxThread(true), FServer(server), FBinding(binding) {}
  ~TListenerThread() override { StopOnDestroy(); }
  // Also wakes an Accept waiting on the listening socket.
  void Terminate() override {
    TPxThread::Terminate();
    FBinding->Wake();
  }
  TPxSocketHandle* Binding() const { return FBinding; }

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
};

// Where a connection thread waits for its next connection. A thread takes a slot when it first
// parks and gives it back when it ends; slots live as long as the server.
struct TPxCustomTCPServer::TParkedThread {
  std::condition_variable Wake;
  TConnectionYarn* Next = nullptr;  ///< handed over by a listener
  bool Stop = false;                ///< the server stops: the thread ends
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
  for (TPxSocketHandle* binding : listening) {
    FListeners.push_back(std::make_unique<TListenerThread>(this, binding));
    FListeners.back()->Start();
  }
}

void TPxCustomTCPServer::StopListeners() {
  for (auto& listener : FListeners) {
    listener->Terminate();
  }
  for (auto& listener : FListeners) listener->WaitFor();
  FListeners.clear();
  for (std::size_t i = 0; i < FBindings.Count(); ++i) FBindings[i].CloseSocket();
}

void TPxCustomTCPServer::Shutdown() {
  FTerminating = true;
  StopListeners();
  TerminateAllContexts();
  JoinConnectionThreads();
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
  for (auto& yarn : FConnections) {
    yarn->Terminated = true;
    try {
      DoTerminateContext(yarn->Context.get());
    } catch (...) {
      // The connection is closed below in any case.
      PxIgnoreException("TPxCustomTCPServer.DoTerminateContext");
    }
  }
}

void TPxCustomTCPServer::ListenerAccept(TListenerThread* thread, TPxSocketHandle* binding) {
  auto yarn = std::make_unique<TConnectionYarn>(this);
  std::unique_ptr<TPxIOHandler> handler = FIOHandler->Accept(binding, thread, yarn.get());
  if (!handler) return;  // told to stop
  if (FTerminating || thread->Terminated()) {
    handler->Close();
    return;
  }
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
      return;
    }
  }

  yarn->IOHandler = std::move(handler);
  yarn->Connection = std::make_unique<TPxTCPConnection>();
  yarn->Connection->SetIOHandler(yarn->IOHandler.get());
  if (FIntercept != nullptr) {
    yarn->Intercept = FIntercept->Accept(yarn->Connection.get());
    if (yarn->Intercept) yarn->Connection->SetIntercept(yarn->Intercept.get());
  }
  if (FContextClass) {
    yarn->Context = FContextClass(yarn->Connection.get(), yarn.get(), &FContexts);
  } else {
    yarn->Context =
        std::make_unique<TPxServerContext>(yarn->Connection.get(), yarn.get(), &FContexts);
  }
  yarn->Context->SetServer(this);

  std::unique_lock lock(FConnectionLock);
  if (FTerminating) return;  // the yarn closes everything as it goes
  FContexts.Add(yarn->Context.get());
  TConnectionYarn* raw = yarn.get();
  if (!FParked.empty()) {
    // The thread parked last is the likeliest to still be in the processor's caches.
    TParkedThread* parked = FParked.back();
    FParked.pop_back();
    FConnections.push_back(std::move(yarn));
    parked->Next = raw;
    // Woken once the lock is let go, so that it does not wake only to wait for the lock. Its
    // slot outlives it (a late wake of a slot's next thread is a spurious one).
    lock.unlock();
    parked->Wake.notify_one();
    return;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, ConnectionStackSize);
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, ConnectionThreadMain, raw);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    FContexts.Remove(raw->Context.get());
    throw EPxThreadCreateError(LoadResString(PxResourceStringsCore::RSThreadCreateError));
  }
  ++FConnectionThreads;
  FConnections.push_back(std::move(yarn));
}

void* TPxCustomTCPServer::ConnectionThreadMain(void* arg) {
  auto* yarn = static_cast<TConnectionYarn*>(arg);
  TPxCustomTCPServer* server = yarn->Server;
  TParkedThread* self = nullptr;
  do server->RunConnection(yarn);
  while ((yarn = server->ParkConnectionThread(self)) != nullptr);
  server->EndConnectionThread(self);
  return nullptr;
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
    connection->DoConnectionStarted();
    ContextCreated(context);
    DoConnect(context);
    // DoExecute answers whether the connection is still up (it asked the source); between turns
    // only the handler's state is looked at, so that a turn asks the source once.
    bool up = connection->Connected();
    while (up && !yarn->Terminated && !FTerminating) {
      if (!DoExecute(context)) break;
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
    if (FConnections.empty()) FConnectionsGone.notify_all();
  }
  // The context and the connection go on their own thread, which the stopping thread no longer
  // sees; it joins this thread (directly or through a later one) before it goes on.
  own.reset();
}

TPxCustomTCPServer::TConnectionYarn* TPxCustomTCPServer::ParkConnectionThread(
    TParkedThread*& self) {
  std::unique_lock lock(FConnectionLock);
  if (FTerminating || FParked.size() >= MaxParkedThreads) return nullptr;
  if (self == nullptr) {
    if (FFreeSlots.empty()) {
      self = FSlots.emplace_back(std::make_unique<TParkedThread>()).get();
    } else {
      self = FFreeSlots.back();
      FFreeSlots.pop_back();
    }
  }
  self->Next = nullptr;
  self->Stop = false;
  FParked.push_back(self);
  if (!self->Wake.wait_for(lock, ParkedThreadIdleTime,
                           [&] { return self->Next != nullptr || self->Stop; })) {
    // Idle too long: the thread ends (the listener makes a new one when it must).
    FParked.erase(std::find(FParked.begin(), FParked.end(), self));
    return nullptr;
  }
  return self->Next;
}

void TPxCustomTCPServer::EndConnectionThread(TParkedThread* slot) {
  bool joinPrevious;
  pthread_t previous;
  {
    std::lock_guard lock(FConnectionLock);
    if (slot != nullptr) FFreeSlots.push_back(slot);
    joinPrevious = FHasLastFinished;
    previous = FLastFinished;
    FLastFinished = pthread_self();
    FHasLastFinished = true;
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
    // No thread parks from now on (the server is terminating): the parked ones are told to end.
    for (TParkedThread* parked : FParked) {
      parked->Stop = true;
      parked->Wake.notify_one();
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
