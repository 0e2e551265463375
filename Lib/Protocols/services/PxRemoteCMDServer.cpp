/*
 * Serves one request per connection. DoExecute passes the input buffer to
 * TPxRemoteCMDRequestReader field by field: the port comes first, then the connection back to the
 * client if one was announced, then the other three fields, which go to DoCMD. One clock, started
 * before the first field, bounds the whole request, including the time spent connecting back.
 * Scope guards close both connections on every way out, so what DoCMD receives is valid during
 * that call.
 */
#include "Protocols/services/PxRemoteCMDServer.h"

#include <cstring>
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

}  // namespace

namespace PxRemoteCMDServer {

// FCount is both the number of finished fields and the index of the one being read, so the limit
// moves on as Feed completes a field. The terminating NUL is not counted.
std::size_t TPxRemoteCMDRequestReader::Limit() const {
  switch (FCount) {
    case 0:
      return MaxPortDigits;
    case 1:
    case 2:
      return MaxIdentityLength;
    default:
      return FMaxCommandLength;
  }
}

TPxRemoteCMDRequestReader::TResult TPxRemoteCMDRequestReader::Feed(const std::uint8_t* data,
                                                                   std::size_t size,
                                                                   std::size_t& consumed) {
  // The caller drops the consumed bytes before it calls again. Given "512", NUL, "bob", the first
  // call returns FieldDone with 4 consumed; the next takes "bob" and returns NeedMore with 3, and
  // the partial field stays in FFields.
  consumed = 0;
  // Also keeps the index below within the four fields.
  if (FCount >= 4) return TResult::Refused;
  std::string& field = FFields[FCount];
  const void* end = std::memchr(data, 0, size);
  const std::size_t length =
      end ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - data) : size;
  // Tested before the append and without waiting for a NUL, so an endless field cannot grow: 4
  // port digits held and 2 more arriving make 6, above 5, and are refused.
  if (field.size() + length > Limit()) return TResult::Refused;
  field.append(reinterpret_cast<const char*>(data), length);
  consumed = length;
  if (!end) return TResult::NeedMore;
  ++consumed;
  ++FCount;
  return TResult::FieldDone;
}

int TPxRemoteCMDRequestReader::Port() const {
  const std::string& field = FFields[0];
  if (field.empty() || !IsNumeric(field)) return 0;
  const int port = PraxoStrToInt(field, -1);
  // Five digits fit an int, so "99999" converts and then becomes -1, while "65535" is kept.
  return port > 65535 ? -1 : port;
}

}  // namespace PxRemoteCMDServer

TPxRemoteCMDServer::TPxRemoteCMDServer() = default;

TPxRemoteCMDServer::~TPxRemoteCMDServer() = default;

void TPxRemoteCMDServer::SendResults(TPxContext* context, TPxTCPClient* stdError,
                                     const std::string& text) {
  (void)stdError;
  TPxIOHandler& io = *context->Connection()->IOHandler();
  // The status byte goes first, because the client reads one byte before it takes the rest as
  // text.
  io.Write(TPxBytes{0});
  io.Write(text);
}

void TPxRemoteCMDServer::SendError(TPxContext* context, TPxTCPClient* stdError,
                                   const std::string& text) {
  context->Connection()->IOHandler()->Write(TPxBytes{1});
  // Mirrors the client, which takes its error message from the back-channel when it asked for one
  // and otherwise from the main connection after a non-zero status.
  TPxIOHandler& io = stdError ? *stdError->IOHandler() : *context->Connection()->IOHandler();
  io.Write(text);
}

bool TPxRemoteCMDServer::DoExecute(TPxContext* context) {
  TPxTCPConnection& connection = *context->Connection();
  // Set before the first check, so each early return below closes the connection.
  TPxScopeGuard close([&connection] { connection.Disconnect(false); });
  TPxSocketHandle* binding = context->Binding();
  if (binding == nullptr) return false;
  // The client's own port is checked before a byte of the request is read.
  if (FForcePortsInRange && !InReservedRange(binding->PeerPort())) return false;
  TPxIOHandler& io = *connection.IOHandler();
  TPxRemoteCMDRequestReader reader(FMaxCommandLength);
  const std::uint64_t start = Ticks64();
  // The next field within the request's time; false when the request ends here unanswered.
  auto readField = [&]() -> bool {
    for (;;) {
      if (io.InputBufferIsEmpty()) {
        const std::uint64_t elapsed = GetElapsedTicks(start);
        // Tested before the subtraction below, which is unsigned and would wrap. With 59000 ms
        // gone, the next wait is at most 1000 ms.
        if (elapsed >= static_cast<std::uint64_t>(RequestTimeout)) return false;
        io.CheckForDataOnSource(static_cast<int>(RequestTimeout - elapsed));
        // The buffer is tested before the connection state, so bytes that arrived just before the
        // client closed are still parsed.
        if (io.InputBufferIsEmpty()) {
          if (io.ClosedGracefully() || !io.Connected()) return false;
          continue;
        }
      }
      std::size_t consumed = 0;
      TPxBuffer& buffer = io.InputBuffer();
      const auto result = reader.Feed(buffer.Data(), buffer.Size(), consumed);
      // Bytes of later fields stay in the buffer for the next readField.
      buffer.Remove(consumed);
      if (result == TPxRemoteCMDRequestReader::TResult::Refused) return false;
      if (result == TPxRemoteCMDRequestReader::TResult::FieldDone) return true;
    }
  };
  if (!readField()) return false;
  const int port = reader.Port();
  if (port < 0) return false;
  if (FForcePortsInRange && port != 0 && !InReservedRange(port)) return false;
  std::unique_ptr<TPxTCPClient> stdError;
  if (port != 0) {
    stdError = std::make_unique<TPxTCPClient>();
    stdError->SetIPVersion(binding->IPVersion());
    // The client accepts the back-channel only from the address it connected to, so the outgoing
    // socket is bound to that same address.
    stdError->SetBoundIP(binding->IP());
    if (FStdErrorPortsInRange) {
      stdError->SetBoundPortMin(ReservedMin);
      stdError->SetBoundPortMax(ReservedMax);
    }
    // The target address is the peer's own; the request chooses nothing but the port.
    stdError->SetHost(binding->PeerIP());
    stdError->SetPort(static_cast<std::uint16_t>(port));
    stdError->Connect();
  }
  // Guards run in reverse order: the back-channel is closed here first, then the main connection,
  // whose end tells the client that the output is complete.
  TPxScopeGuard closeStdError([&stdError] {
    if (stdError) stdError->Disconnect(false);
  });
  if (!readField() || !readField() || !readField()) return false;
  // The fields are text; a byte sequence that is not UTF-8 comes as it is.
  const std::string& param1 = reader.Field(1);
  const std::string& param2 = reader.Field(2);
  const std::string& command = reader.Field(3);
  // stdError is null when port 0 was announced. The pointer and the strings belong to this
  // function, so DoCMD must not keep them.
  DoCMD(context, stdError.get(), param1, param2, command);
  return false;
}

}  // namespace Praxo
