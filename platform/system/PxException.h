// The library's exception root and the exception family of the system package.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <typeinfo>

#include "rtl/PxSysUtils.h"

namespace Praxo {

/// Root of every exception the library's own units raise (one message).
PX_DECLARE_EXCEPTION(EPxException, Exception);

/// Exceptions that end an operation quietly: callers and server loops do not report them.
PX_DECLARE_EXCEPTION(EPxSilentException, EPxException);

/// The peer closed the connection in an orderly way.
PX_DECLARE_EXCEPTION(EPxConnClosedGracefully, EPxSilentException);

/// A routine that this build does not provide (raised by ToDo).
PX_DECLARE_EXCEPTION(EPxNotImplemented, EPxException);

/// A failed socket call. LastError() is the errno value of the failure; the predicates name the
/// kinds of failure that callers tell apart.
class EPxSocketError : public EPxException {
 public:
  /// The message is the system's text for the error number.
  explicit EPxSocketError(int lastError);
  EPxSocketError(int lastError, std::string message);
  /// A socket failure without an error number (LastError() is 0).
  explicit EPxSocketError(std::string message) : EPxException(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EPxSocketError"; }

  int LastError() const noexcept { return FLastError; }

  bool IsConnectionAborted() const noexcept;  ///< ECONNABORTED, EPIPE
  bool IsConnectionReset() const noexcept;    ///< ECONNRESET
  bool IsShutdown() const noexcept;           ///< ESHUTDOWN, EPIPE
  bool IsAddressInUse() const noexcept;       ///< EADDRINUSE
  bool IsNotASocket() const noexcept;         ///< ENOTSOCK, EBADF
  bool IsConnectionRefused() const noexcept;  ///< ECONNREFUSED
  bool IsTimedOut() const noexcept;           ///< ETIMEDOUT

 private:
  int FLastError = 0;
};

/// A binding to a local address and port failed.
PX_DECLARE_EXCEPTION(EPxCouldNotBindSocket, EPxSocketError);
/// No port of the allowed range could be bound.
PX_DECLARE_EXCEPTION(EPxCanNotBindPortInRange, EPxSocketError);

/// The system's text for an error number ("Connection reset by peer").
std::string SysErrorMessage(int errorNumber);

/// Raises EPxNotImplemented with the text.
[[noreturn]] void ToDo(std::string_view text);

/// Receives an exception that the library catches and goes on after: a failure of an
/// application hook that must not stop the component (a server's exception and limit events, a
/// context's termination, a UDP server's exception event) and a failing stop or close in a
/// destructor. It is given the exception and the place that caught it ("TPxUDPServer.
/// OnUDPException"), runs on the thread that caught it, and must not raise.
using TPxIgnoredExceptionHandler =
    std::function<void(const std::exception_ptr& error, std::string_view where)>;

/// Installs the handler for ignored exceptions; an empty one restores the default, which ignores
/// them. Returns the handler it replaces.
TPxIgnoredExceptionHandler PxSetIgnoredExceptionHandler(TPxIgnoredExceptionHandler handler);

/// Hands the exception being handled to the installed handler. Call it only inside a catch block.
void PxIgnoreException(std::string_view where) noexcept;

namespace detail {
/// Debug builds: reports and aborts when a component activated as a derived class (activatedAs)
/// is still running while the destructor of a base (destroying) stops it; the derived class
/// must call the base's StopOnDestroy() from its own destructor.
void PxCheckStoppedOnDestroy(const std::type_info& activatedAs,
                             const std::type_info& destroying) noexcept;

/// The StopOnDestroy() of a server (Active(), SetActive(false)) that noted the class it was
/// activated as: the debug check, then the stop, a failing one handed to PxIgnoreException.
template <class TServer>
void PxStopServerOnDestroy(TServer& server, const std::type_info* activatedAs,
                           std::string_view where) noexcept {
#ifndef NDEBUG
  if (server.Active() && activatedAs != nullptr)
    PxCheckStoppedOnDestroy(*activatedAs, typeid(server));
#endif
  try {
    server.SetActive(false);
  } catch (...) {
    PxIgnoreException(where);
  }
}
}  // namespace detail

}  // namespace Praxo
