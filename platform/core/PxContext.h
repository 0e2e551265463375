// Contexts: what a server keeps about one connection, and the server's locked list of them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Praxo {

class TPxContext;
class TPxContextList;
class TPxCustomTCPServer;
class TPxSocketHandle;
class TPxTCPConnection;
class TPxYarn;

/// The server's list of the contexts of its live connections. Every access holds the list's lock;
/// LockList gives the lock for a whole walk over the list. The lock is re-entrant, so code that
/// walks the list may remove a context from it.
class TPxContextList {
 public:
  using TList = std::vector<TPxContext*>;

  /// Holds the lock of the list while it lives.
  class TLockedList {
   public:
    TLockedList(std::recursive_mutex& lock, TList& list) : FGuard(lock), FList(list) {}
    TList& List() { return FList; }
    std::size_t size() const { return FList.size(); }
    TPxContext* operator[](std::size_t index) const { return FList[index]; }
    TList::iterator begin() { return FList.begin(); }
    TList::iterator end() { return FList.end(); }

   private:
    std::unique_lock<std::recursive_mutex> FGuard;
    TList& FList;
  };

  TPxContextList() = default;
  TPxContextList(const TPxContextList&) = delete;
  TPxContextList& operator=(const TPxContextList&) = delete;

  TLockedList LockList() { return TLockedList(FLock, FList); }
  void Add(TPxContext* context);
  /// Removes the context when it is in the list; true when it was.
  bool Remove(TPxContext* context);
  bool Contains(TPxContext* context);
  int Count();

 private:
  std::recursive_mutex FLock;
  TList FList;
};

/// What the server knows of one connection: the connection, its binding (local and peer address
/// and port), the yarn that serves it and the list it belongs to. A context does not own the
/// connection; the server frees the context before the connection.
class TPxContext {
 public:
  TPxContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list = nullptr);
  virtual ~TPxContext();
  TPxContext(const TPxContext&) = delete;
  TPxContext& operator=(const TPxContext&) = delete;

  TPxTCPConnection* Connection() const { return FConnection; }
  /// The socket binding of the connection (peer and local address and port), nullptr when the
  /// connection has no socket.
  TPxSocketHandle* Binding() const;
  TPxSocketHandle* GetBinding() const { return Binding(); }
  TPxYarn* Yarn() const { return FYarn; }
  TPxContextList* OwnerList() const { return FOwnerList; }
  /// Takes the context out of its server's list (it stays alive until its connection ends).
  void RemoveFromList();

 private:
  TPxTCPConnection* FConnection;
  TPxYarn* FYarn;
  TPxContextList* FOwnerList;
};

/// The context of a TCP server's connection; knows its server.
class TPxServerContext : public TPxContext {
 public:
  TPxServerContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list = nullptr)
      : TPxContext(connection, yarn, list) {}

  TPxCustomTCPServer* Server() const { return FServer; }
  void SetServer(TPxCustomTCPServer* server) { FServer = server; }

 private:
  TPxCustomTCPServer* FServer = nullptr;
};

/// The "context class" of a server: makes the context of each accepted connection.
using TPxContextClass =
    std::function<std::unique_ptr<TPxServerContext>(TPxTCPConnection*, TPxYarn*, TPxContextList*)>;

template <class T>
TPxContextClass PxContextClassOf() {
  return [](TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list) {
    return std::unique_ptr<TPxServerContext>(std::make_unique<T>(connection, yarn, list));
  };
}

/// Event types of servers that hand over a context.
using TPxServerThreadEvent = std::function<void(TPxContext* context)>;

}  // namespace Praxo
