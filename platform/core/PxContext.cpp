/*
 * Guards a plain vector of context pointers with one lock, and lets a context reach its socket
 * binding or leave that list; nothing here frees a context.
 */
#include "core/PxContext.h"

#include <algorithm>

#include "core/PxIOHandlerSocket.h"
#include "core/PxSocketHandle.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

void TPxContextList::Add(TPxContext* context) {
  std::lock_guard guard(FLock);
  FList.push_back(context);
}

// Erases the first match only: a context added twice would still be listed once.
bool TPxContextList::Remove(TPxContext* context) {
  std::lock_guard guard(FLock);
  auto it = std::find(FList.begin(), FList.end(), context);
  if (it == FList.end()) return false;
  FList.erase(it);
  return true;
}

// The answer may be outdated once the lock is released; hold LockList around a check and what
// depends on it.
bool TPxContextList::Contains(TPxContext* context) {
  std::lock_guard guard(FLock);
  return std::find(FList.begin(), FList.end(), context) != FList.end();
}

int TPxContextList::Count() {
  std::lock_guard guard(FLock);
  return static_cast<int>(FList.size());
}

TPxContext::TPxContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list)
    : FConnection(connection), FYarn(yarn), FOwnerList(list) {}

TPxContext::~TPxContext() = default;

TPxSocketHandle* TPxContext::Binding() const {
  if (FConnection == nullptr) return nullptr;
  TPxIOHandlerSocket* socket = FConnection->Socket();
  return socket != nullptr ? socket->Binding() : nullptr;
}

// Does nothing without an owner list, or when already removed.
void TPxContext::RemoveFromList() {
  if (FOwnerList != nullptr) FOwnerList->Remove(this);
}

}  // namespace Praxo
