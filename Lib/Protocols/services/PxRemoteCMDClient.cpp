/*
 * Sends a port field and three NUL-terminated fields, then reads a status byte and the text that
 * follows until the server closes. With FUseStdError set, InternalExec also opens a listener,
 * announces its port and starts a reader thread that drains the second connection while the
 * calling thread reads the main one. The thread fills FOutput and FFailure without taking FLock,
 * so they are read after WaitFor has joined it. Halt ends the reader from outside: it sets FHalt
 * and aborts the listener.
 */
#include "Protocols/services/PxRemoteCMDClient.h"

#include <chrono>

#include "Protocols/netservices/PxQueryConnection.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"
#include "Protocols/support/PxResourceStringsProtocols.h"

namespace Praxo {

using namespace PxRemoteCMDClient;

namespace {

constexpr std::uint16_t ReservedMin = 512;
constexpr std::uint16_t ReservedMax = 1023;
// Reads wait in slices so that Halt is seen soon.
constexpr int ReadSlice = 200;

[[noreturn]] void RaiseTooLarge(std::size_t limit) {
  throw EPxException(PraxoFormat(LoadResString(PxResourceStringsProtocols::RSQueryResponseTooLarge),
                                 {static_cast<int>(limit)}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The back-channel reader

TPxStdErrThread::TPxStdErrThread(TPxSimpleServer* stdErr, std::string serverIP,
                                 bool reservedPeerPort, std::size_t limit)
    : TPxThread(false, "stderr reader"),
      FStdErr(stdErr),
      FServerIP(std::move(serverIP)),
      FReservedPeerPort(reservedPeerPort),
      FLimit(limit) {
  SetStopMode(TPxThreadStopMode::smTerminate);
}

TPxStdErrThread::~TPxStdErrThread() {
  // Accept waits with no timeout, so the listener is aborted before the thread is stopped. Both
  // happen in the destructor body, while the members that Run uses still exist.
  Halt();
  StopOnDestroy();
}

bool TPxStdErrThread::Acceptable(const TPxSocketHandle& connection) const {
  if (connection.PeerIP() != FServerIP) return false;
  return !FReservedPeerPort ||
         (connection.PeerPort() >= ReservedMin && connection.PeerPort() <= ReservedMax);
}

void TPxStdErrThread::Run() {
  // Runs on every way out of Run, after the catch block has stored a failure, so a true FDone
  // means that nothing more will be written.
  TPxScopeGuard done([this]() noexcept {
    std::lock_guard guard(FLock);
    FDone = true;
    FChanged.notify_all();
  });
  try {
    TPxSocketHandle connection;
    for (;;) {
      if (FHalt || !connection.Accept(FStdErr->Binding(), PxTimeoutInfinite)) return;
      if (Acceptable(connection)) break;
      connection.CloseSocket();  // a stranger: the wait for the server goes on
    }
    std::string buffer(64 * 1024, '\0');
    while (!FHalt) {
      // A slice with no data gives -EAGAIN and leads back to the FHalt test, so a silent server
      // delays a halt by about 200 ms at most.
      const long n = connection.ReceiveWithin(buffer.data(), buffer.size(), ReadSlice);
      if (n == -EAGAIN) continue;
      if (n <= 0) break;  // the server closed it (or it failed)
      // Tested before the append, so FOutput never outgrows FLimit: with a limit of 100 and 60
      // bytes held, 40 more pass and 41 raise.
      if (FOutput.size() + static_cast<std::size_t>(n) > FLimit) RaiseTooLarge(FLimit);
      FOutput.append(buffer.data(), static_cast<std::size_t>(n));
    }
    connection.CloseSocket();
  } catch (...) {
    // An exception must not leave the thread function; InternalExec rethrows it on the calling
    // thread.
    FFailure = std::current_exception();
  }
}

bool TPxStdErrThread::WaitDone(int ms) {
  std::unique_lock guard(FLock);
  // The predicate covers a reader that finished before the wait began, as well as spurious
  // wakeups.
  return FChanged.wait_for(guard, std::chrono::milliseconds(ms), [this] { return FDone; });
}

void TPxStdErrThread::Halt() {
  FHalt = true;
  FStdErr->Abort();
}

// ---------------------------------------------------------------------------------------------
// The client

TPxRemoteCMDClient::TPxRemoteCMDClient() = default;

TPxRemoteCMDClient::~TPxRemoteCMDClient() = default;

std::string TPxRemoteCMDClient::Execute(const std::string& command) {
  (void)command;
  return {};
}

std::string TPxRemoteCMDClient::InternalExec(const std::string& param1, const std::string& param2,
                                             const std::string& command) {
  // Cleared first, so that a call that fails early does not show the answer of the one before.
  FErrorReply = false;
  FErrorMessage.clear();
  // NUL ends a field on the wire. A param1 of "a", NUL, "b" would make "b" the second field and
  // push the others along.
  for (const std::string* field : {&param1, &param2, &command})
    if (field->find('\0') != std::string::npos)
      throw EPxException(LoadResString(RSRemoteCMDFieldHoldsNUL));
  SetBoundPortMin(FUseReservedPorts ? ReservedMin : 0);
  SetBoundPortMax(FUseReservedPorts ? ReservedMax : 0);
  Connect();
  // The lambda is noexcept, so an exception escaping from Disconnect would end the program; it is
  // swallowed here.
  TPxScopeGuard disconnect([this]() noexcept {
    try {
      Disconnect(false);
    } catch (...) {
      PxIgnoreException("TPxRemoteCMDClient.InternalExec");
    }
  });
  const std::string tail = param1 + '\0' + param2 + '\0' + command + '\0';
  std::string output;
  BeginWork(TPxWorkMode::wmRead, 1);
  TPxScopeGuard endWork([this]() noexcept { EndWork(TPxWorkMode::wmRead); });
  if (!FUseStdError) {
    // The port field "0" asks for no back-channel. The std::string is needed: added to a bare
    // literal, '\0' would only offset the pointer and the field would lose its terminator.
    IOHandler()->Write(std::string("0") + '\0' + tail, PraxoTextEncoding_UTF8());
    FErrorReply = IOHandler()->ReadByte() != 0;
    std::string rest = PxQueryConnection::ReadUntilClosed(*IOHandler(), FMaxOutputSize);
    (FErrorReply ? FErrorMessage : output) = std::move(rest);
    DoWork(TPxWorkMode::wmRead, 1);
    return output;
  }
  // The back-channel listens on the main connection's own address, in the same port range.
  TPxSimpleServer stdErr;
  TPxSocketHandle* binding = Socket() ? Socket()->Binding() : nullptr;
  stdErr.SetIPVersion(binding ? binding->IPVersion() : FIPVersion);
  stdErr.SetBoundIP(binding ? binding->IP() : std::string());
  stdErr.SetBoundPortMin(FUseReservedPorts ? ReservedMin : 0);
  stdErr.SetBoundPortMax(FUseReservedPorts ? ReservedMax : 0);
  // Listening has to start before the request is written, because the port to announce is known
  // from here on and the server may connect as soon as it has read it.
  stdErr.BeginListen();
  TPxStdErrThread reader(&stdErr, binding ? binding->PeerIP() : std::string(), FUseReservedPorts,
                         FMaxOutputSize);
  IOHandler()->Write(std::to_string(stdErr.Binding().Port()) + '\0' + tail,
                     PraxoTextEncoding_UTF8());
  // A server that connects before the thread reaches Accept waits in the listen queue.
  reader.Start();
  // Covers a failing read below. Declared after reader and stdErr, it joins the thread before
  // either is destroyed.
  TPxScopeGuard stopReader([&reader]() noexcept {
    reader.Halt();
    reader.WaitFor();
  });
  FErrorReply = IOHandler()->ReadByte() != 0;
  // The reader empties the back-channel meanwhile, so a server blocked on writing error output
  // cannot stall this read.
  output = PxQueryConnection::ReadUntilClosed(*IOHandler(), FMaxOutputSize);
  // The server closed the main connection: what it wrote to the back-channel just before is
  // still read to its end.
  if (!reader.WaitDone(FReadTimeout > 0 ? FReadTimeout : DefaultBackChannelWait)) reader.Halt();
  reader.WaitFor();
  // Stored before the rethrow below, so the error output received so far can still be read after a
  // failure.
  FErrorMessage = reader.Output();
  DoWork(TPxWorkMode::wmRead, 1);
  if (reader.Failure()) std::rethrow_exception(reader.Failure());
  return output;
}

}  // namespace Praxo
