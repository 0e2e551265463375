/*
 * Moves one query and its answer over a connection where closing marks the end of the answer. The
 * client side sends a line and collects bytes until the peer closes; the server side waits for a
 * line, then writes the response and disconnects.
 */
#include "Protocols/netservices/PxQueryConnection.h"

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "core/PxContext.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxTCPClient.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxException.h"

namespace Praxo::PxQueryConnection {

std::string ReadUntilClosed(TPxIOHandler& ioHandler, std::size_t limit) {
  std::string out;
  TPxBytes piece;
  for (;;) {
    // Zero bytes means either that the peer closed, which completes the answer, or that the wait
    // ran out, which is an error.
    if (ioHandler.ReadAvailable(piece, 64 * 1024) == 0) {
      if (ioHandler.ClosedGracefully() || !ioHandler.Connected()) break;
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    }
    // Checked before appending, so out never grows past limit; exactly limit bytes still pass.
    if (out.size() + piece.size() > limit)
      throw EPxException(
          PraxoFormat(LoadResString(PxResourceStringsProtocols::RSQueryResponseTooLarge),
                      {static_cast<int>(limit)}));
    out.append(piece.begin(), piece.end());
  }
  return out;
}

std::string QueryUntilClosed(TPxTCPClientCustom& client, std::string_view line) {
  client.Connect();
  // Set up once connected, so a failing write or read also disconnects.
  TPxScopeGuard disconnect([&client] { client.Disconnect(false); });
  client.WriteLn(line);
  return ReadUntilClosed(*client.IOHandler());
}

bool ReadQueryLine(TPxContext& context, std::string& line, int timeout) {
  TPxIOHandler& io = *context.Connection()->IOHandler();
  line = io.ReadLn(LF, timeout);
  // An empty line that arrived in time still counts as a query.
  if (!io.ReadLnTimedOut()) return true;
  context.Connection()->Disconnect(false);
  return false;
}

void AnswerAndClose(TPxContext& context, const std::string& response) {
  TPxTCPConnection& connection = *context.Connection();
  if (!response.empty()) connection.IOHandler()->Write(response);
  connection.Disconnect(false);
}

}  // namespace Praxo::PxQueryConnection
