#include "Protocols/services/PxRemoteCMDServer.h"

#include <memory>

#include "core/PxContext.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxRemoteCMDServer;

namespace {

constexpr int ReservedMin = 512;
constexpr int ReservedMax = 1023;
constexpr std::size_t MaxPortDigits = 5;

bool InReservedRange(int port) {
  return port >= ReservedMin && port <= ReservedMax;
}

// The NUL-terminated fields of a request, each within its bound and the request's deadline.
class TRequestReader {
 public:
  TRequestReader(TPxIOHandler& io) : FIO(io), FStart(Ticks64()) {}

  /// False when the field did not come in time or is longer than maxLength.
  bool Field(std::string& field, std::size_t maxLength) {
    const std::uint64_t elapsed = GetElapsedTicks(FStart);
    if (elapsed >= static_cast<std::uint64_t>(RequestTimeout)) return false;
    try {
      field = FIO.ReadLn(std::string_view("\0", 1), static_cast<int>(RequestTimeout - elapsed),
                         static_cast<int>(maxLength));
    } catch (const EPxReadLnMaxLineLengthExceeded&) {
      return false;
    }
    return !FIO.ReadLnTimedOut();
  }

 private:
  TPxIOHandler& FIO;
  std::uint64_t FStart;
};

}  // namespace

TPxRemoteCMDServer::TPxRemoteCMDServer() = default;

TPxRemoteCMDServer::~TPxRemoteCMDServer() = default;

void TPxRemoteCMDServer::SendResults(TPxContext* context, TPxTCPClient* stdError,
                                     const std::string& text) {
  (void)stdError;
  TPxIOHandler& io = *context->Connection()->IOHandler();
  io.Write(TPxBytes{0});
  io.Write(text);
}

void TPxRemoteCMDServer::SendError(TPxContext* context, TPxTCPClient* stdError,
                                   const std::string& text) {
  context->Connection()->IOHandler()->Write(TPxBytes{1});
  TPxIOHandler& io = stdError ? *stdError->IOHandler() : *context->Connection()->IOHandler();
  io.Write(text);
}

bool TPxRemoteCMDServer::DoExecute(TPxContext* context) {
  TPxTCPConnection& connection = *context->Connection();
  TPxScopeGuard close([&connection] { connection.Disconnect(false); });
  TPxSocketHandle* binding = context->Binding();
  if (binding == nullptr) return false;
  if (FForcePortsInRange && !InReservedRange(binding->PeerPort())) return false;
  TPxIOHandler& io = *connection.IOHandler();
  TRequestReader reader(io);
  std::string portField;
  if (!reader.Field(portField, MaxPortDigits)) return false;
  // A field that is not a number asks for no back-channel.
  const int port = IsNumeric(portField) && !portField.empty() ? PraxoStrToInt(portField, 0) : 0;
  if (port < 0 || port > 65535) return false;
  if (FForcePortsInRange && port != 0 && !InReservedRange(port)) return false;
  std::unique_ptr<TPxTCPClient> stdError;
  if (port != 0) {
    stdError = std::make_unique<TPxTCPClient>();
    stdError->SetIPVersion(binding->IPVersion());
    stdError->SetBoundIP(binding->IP());
    if (FStdErrorPortsInRange) {
      stdError->SetBoundPortMin(ReservedMin);
      stdError->SetBoundPortMax(ReservedMax);
    }
    stdError->SetHost(binding->PeerIP());
    stdError->SetPort(static_cast<std::uint16_t>(port));
    stdError->Connect();
  }
  TPxScopeGuard closeStdError([&stdError] {
    if (stdError) stdError->Disconnect(false);
  });
  std::string param1, param2, command;
  if (!reader.Field(param1, MaxIdentityLength) || !reader.Field(param2, MaxIdentityLength) ||
      !reader.Field(command, FMaxCommandLength))
    return false;
  DoCMD(context, stdError.get(), param1, param2, command);
  return false;
}

}  // namespace Praxo
