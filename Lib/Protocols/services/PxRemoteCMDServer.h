// The server side of rexec and rsh: a request read within its bounds, the back-channel opened to
// the port the client announced, and the request handed to DoCMD.
#pragma once

#include <cstddef>
#include <string>

#include "core/PxCustomTCPServer.h"
#include "core/PxTCPClient.h"

namespace Praxo {

namespace PxRemoteCMDServer {
/// The longest identity field (user names, password).
inline constexpr std::size_t MaxIdentityLength = 1024;
/// The longest command by default.
inline constexpr std::size_t DefaultMaxCommandLength = 64 * 1024;
/// How long the whole request may take to arrive (milliseconds).
inline constexpr int RequestTimeout = 60000;
}  // namespace PxRemoteCMDServer

class TPxRemoteCMDServer : public TPxCustomTCPServer {
 public:
  TPxRemoteCMDServer();
  ~TPxRemoteCMDServer() override;

  /// The longest command accepted (64 KiB by default); a longer request is closed unanswered.
  std::size_t MaxCommandLength() const { return FMaxCommandLength; }
  void SetMaxCommandLength(std::size_t value) { FMaxCommandLength = value; }

  /// Writes NUL and the text on the main connection.
  void SendResults(TPxContext* context, TPxTCPClient* stdError, const std::string& text);
  /// Writes the byte 1 on the main connection and the text on the back-channel when there is
  /// one, else on the main connection.
  void SendError(TPxContext* context, TPxTCPClient* stdError, const std::string& text);

 protected:
  /// Reads one request (the back-channel port of at most 5 digits, two identity fields of at
  /// most 1 KiB, the command, all within 60 s) and runs DoCMD; a request out of bounds, a port
  /// outside 1..65535, or with ForcePortsInRange a client port or announced port outside
  /// 512..1023, closes the connection without a reply.
  bool DoExecute(TPxContext* context) override;
  virtual void DoCMD(TPxContext* context, TPxTCPClient* stdError, const std::string& param1,
                     const std::string& param2, const std::string& command) = 0;

  bool FForcePortsInRange = false;
  bool FStdErrorPortsInRange = false;
  std::size_t FMaxCommandLength = PxRemoteCMDServer::DefaultMaxCommandLength;
};

}  // namespace Praxo
