// The client side of rexec and rsh: one request on the main connection, the command's output
// read back, and its error output read from a back-channel the server connects to.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "core/PxSimpleServer.h"
#include "core/PxTCPClient.h"
#include "core/PxThread.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace PxRemoteCMDClient {

/// The most the output and the error output may each hold.
inline constexpr std::size_t DefaultMaxOutputSize = 16 * 1024 * 1024;
/// How long the back-channel may still take after the main connection ended, when the client
/// has no ReadTimeout (milliseconds).
inline constexpr int DefaultBackChannelWait = 60000;

inline constexpr TPxResourceString RSRemoteCMDFieldHoldsNUL{
    "RSRemoteCMDFieldHoldsNUL", "A field of the request holds a NUL character."};

}  // namespace PxRemoteCMDClient

/// Reads the back-channel: accepts the server's connection on the listener (a connection from
/// another address, or for rsh from a port outside 512..1023, is closed and the wait goes on)
/// and reads it to its end.
class TPxStdErrThread : public TPxThread {
 public:
  TPxStdErrThread(TPxSimpleServer* stdErr, std::string serverIP, bool reservedPeerPort,
                  std::size_t limit);
  ~TPxStdErrThread() override;

  /// What arrived on the back-channel (once the thread has ended).
  const std::string& Output() const { return FOutput; }
  /// The failure that ended the reading (too much, a socket error), if any.
  std::exception_ptr Failure() const { return FFailure; }
  /// Waits up to ms for the back-channel to be read to its end; whether it was.
  bool WaitDone(int ms);
  /// Ends the wait for the server and the reading (from another thread).
  void Halt();

 protected:
  void Run() override;

 private:
  bool Acceptable(const TPxSocketHandle& connection) const;

  TPxSimpleServer* FStdErr;
  std::string FServerIP;
  bool FReservedPeerPort;
  std::size_t FLimit;
  std::string FOutput;
  std::exception_ptr FFailure;
  std::atomic<bool> FHalt{false};
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDone = false;
};

class TPxRemoteCMDClient : public TPxTCPClientCustom {
 public:
  TPxRemoteCMDClient();
  ~TPxRemoteCMDClient() override;

  /// Whether the server is asked to send the error output on a back-channel (true by default).
  bool UseStdError() const { return FUseStdError; }
  void SetUseStdError(bool value) { FUseStdError = value; }
  /// The status byte of the last answer was not NUL.
  bool ErrorReply() const { return FErrorReply; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  /// The most the output and ErrorMessage may each hold (16 MiB by default); more raises
  /// EPxException.
  std::size_t MaxOutputSize() const { return FMaxOutputSize; }
  void SetMaxOutputSize(std::size_t value) { FMaxOutputSize = value; }

  virtual std::string Execute(const std::string& command);

 protected:
  /// The whole exchange: the request with the two identity fields and the command, the answer.
  /// A field holding NUL raises EPxException before anything is sent.
  virtual std::string InternalExec(const std::string& param1, const std::string& param2,
                                   const std::string& command);

  bool FUseReservedPorts = false;
  bool FUseStdError = true;
  bool FErrorReply = false;
  std::string FErrorMessage;
  std::size_t FMaxOutputSize = PxRemoteCMDClient::DefaultMaxOutputSize;
};

}  // namespace Praxo
