// The server side of rexec and rsh: a request read within its bounds, the back-channel opened to
// the port the client announced, and the request handed to DoCMD.
#pragma once

#include <cstddef>
#include <cstdint>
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

/// The request of one connection taken apart as its bytes arrive: four NUL-terminated fields,
/// the back-channel port (at most 5 digits), two identity fields (at most MaxIdentityLength) and
/// the command (at most the limit given). Feed stops at the end of each field, so that the
/// server can open the back-channel before it reads on.
class TPxRemoteCMDRequestReader {
 public:
  enum class TResult { NeedMore, FieldDone, Refused };

  explicit TPxRemoteCMDRequestReader(std::size_t maxCommandLength = DefaultMaxCommandLength)
      : FMaxCommandLength(maxCommandLength) {}

  /// Takes bytes of data up to the end of the field being read; consumed tells how many.
  TResult Feed(const std::uint8_t* data, std::size_t size, std::size_t& consumed);
  /// How many fields are complete (4: the whole request).
  int FieldCount() const { return FCount; }
  const std::string& Field(int index) const { return FFields[index]; }
  /// The announced back-channel port once the first field is complete: 0 for none (also when
  /// the field is not a number), -1 for a number outside 0..65535.
  int Port() const;

 private:
  std::size_t Limit() const;

  std::size_t FMaxCommandLength;
  std::string FFields[4];
  int FCount = 0;
};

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
