/*
 * Turns errno values into socket exceptions that can be asked about the kind of failure, and deals
 * with failures that cannot be thrown further. The number passed to the constructor gives both the
 * message, through SysErrorMessage, and the answers of the predicates. Exceptions caught where
 * work must go on pass through PxIgnoreException to one process-wide handler, which is guarded by
 * a mutex.
 */
#include "system/PxException.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "system/PxResourceStringsSystem.h"

namespace Praxo {

std::string SysErrorMessage(int errorNumber) {
  // Scratch space for strerror_r. The returned pointer may refer to it, so the text is copied into
  // a string before the function returns.
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be the buffer.
  const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(errorNumber);
}

EPxSocketError::EPxSocketError(int lastError)
    : EPxException(PxSystemText(PxResourceStringsSystem::RSSocketError,
                                {std::to_string(lastError), SysErrorMessage(lastError)})),
      FLastError(lastError) {}

EPxSocketError::EPxSocketError(int lastError, std::string message)
    : EPxException(std::move(message)), FLastError(lastError) {}

bool EPxSocketError::IsConnectionAborted() const noexcept {
  // EPIPE counts here and in IsShutdown, so the two predicates overlap and the order in which a
  // caller tests them matters.
  return FLastError == ECONNABORTED || FLastError == EPIPE;
}
bool EPxSocketError::IsConnectionReset() const noexcept {
  return FLastError == ECONNRESET;
}
bool EPxSocketError::IsShutdown() const noexcept {
  return FLastError == ESHUTDOWN || FLastError == EPIPE;
}
bool EPxSocketError::IsAddressInUse() const noexcept {
  return FLastError == EADDRINUSE;
}
bool EPxSocketError::IsNotASocket() const noexcept {
  return FLastError == ENOTSOCK || FLastError == EBADF;
}
bool EPxSocketError::IsConnectionRefused() const noexcept {
  return FLastError == ECONNREFUSED;
}
bool EPxSocketError::IsTimedOut() const noexcept {
  return FLastError == ETIMEDOUT;
}

void ToDo(std::string_view text) {
  throw EPxNotImplemented(std::string(text));
}

namespace {

std::mutex GIgnoredLock;
TPxIgnoredExceptionHandler GIgnoredHandler;

}  // namespace

TPxIgnoredExceptionHandler PxSetIgnoredExceptionHandler(TPxIgnoredExceptionHandler handler) {
  std::lock_guard guard(GIgnoredLock);
  // After the swap the parameter holds the previous handler, which goes back to the caller, who
  // can reinstall it later.
  std::swap(GIgnoredHandler, handler);
  return handler;
}

void PxIgnoreException(std::string_view where) noexcept {
  TPxIgnoredExceptionHandler handler;
  try {
    {
      std::lock_guard guard(GIgnoredLock);
      // The handler is copied so that it runs with the lock released. It may then call
      // PxSetIgnoredExceptionHandler itself without deadlock.
      handler = GIgnoredHandler;
    }
    if (handler) handler(std::current_exception(), where);
  } catch (...) {
    // The handler runs where nothing can take a further exception (a destructor, a server
    // loop going on after a hook failed): one it raises is dropped too.
  }
}

namespace detail {

void PxCheckStoppedOnDestroy(const std::type_info& activatedAs,
                             const std::type_info& destroying) noexcept {
  // Inside a destructor typeid yields the class whose destructor is running, so equal types mean
  // that no derived part has been destroyed yet.
  if (activatedAs == destroying) return;
  auto name = [](const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns malloc memory, hence the std::free deleter. If it fails, the mangled
    // name is printed instead.
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return std::string(status == 0 && text ? text.get() : type.name());
  };
  std::fprintf(stderr,
               "Praxo: %s is destroyed while running; its destructor must call StopOnDestroy() "
               "(stopped by the destructor of %s)\n",
               name(activatedAs).c_str(), name(destroying).c_str());
  std::abort();
}

}  // namespace detail

}  // namespace Praxo
