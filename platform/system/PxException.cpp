#include "system/PxException.h"

#include <cerrno>
#include <cstring>

#include "system/PxResourceStringsSystem.h"

namespace Praxo {

std::string SysErrorMessage(int errorNumber) {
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

}  // namespace Praxo
