// The library's exception root and the exception family of the system package.
#pragma once

#include <string>
#include <string_view>

#include "rtl/PxSysUtils.h"

namespace Praxo {

// Root of every exception the library's own units raise (one message).
PX_DECLARE_EXCEPTION(EPxException, Exception);

// Exceptions that end an operation quietly: callers and server loops do not report them.
PX_DECLARE_EXCEPTION(EPxSilentException, EPxException);

// The peer closed the connection in an orderly way.
PX_DECLARE_EXCEPTION(EPxConnClosedGracefully, EPxSilentException);

// A routine that this build does not provide (raised by ToDo).
PX_DECLARE_EXCEPTION(EPxNotImplemented, EPxException);

// A failed socket call. LastError() is the errno value of the failure; the predicates name the
// kinds of failure that callers tell apart.
class EPxSocketError : public EPxException {
 public:
  // The message is the system's text for the error number.
  explicit EPxSocketError(int lastError);
  EPxSocketError(int lastError, std::string message);
  // A socket failure without an error number (LastError() is 0).
  explicit EPxSocketError(std::string message) : EPxException(std::move(message)) {}
  const char* ClassName() const noexcept override { return "EPxSocketError"; }

  int LastError() const noexcept { return FLastError; }

  bool IsConnectionAborted() const noexcept;  // ECONNABORTED, EPIPE
  bool IsConnectionReset() const noexcept;    // ECONNRESET
  bool IsShutdown() const noexcept;           // ESHUTDOWN, EPIPE
  bool IsAddressInUse() const noexcept;       // EADDRINUSE
  bool IsNotASocket() const noexcept;         // ENOTSOCK, EBADF
  bool IsConnectionRefused() const noexcept;  // ECONNREFUSED
  bool IsTimedOut() const noexcept;           // ETIMEDOUT

 private:
  int FLastError = 0;
};

// A binding to a local address and port failed.
PX_DECLARE_EXCEPTION(EPxCouldNotBindSocket, EPxSocketError);
// No port of the allowed range could be bound.
PX_DECLARE_EXCEPTION(EPxCanNotBindPortInRange, EPxSocketError);

// The system's text for an error number ("Connection reset by peer").
std::string SysErrorMessage(int errorNumber);

// Raises EPxNotImplemented with the text.
[[noreturn]] void ToDo(std::string_view text);

}  // namespace Praxo
