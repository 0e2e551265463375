// What the one-line query protocols (Finger, WHOIS, Ident) share: a bounded read of a whole
// answer on the client side, and the bounded wait for the query line on the server side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Praxo {

class TPxIOHandler;
class TPxContext;
class TPxTCPClientCustom;

namespace PxQueryConnection {

/// The most a Finger or WHOIS answer may hold (a directory dump, not a memory exhaustion).
inline constexpr std::size_t MaxResponseSize = 16 * 1024 * 1024;
/// How long a server waits for the query line before it closes the connection (milliseconds).
inline constexpr int QueryLineTimeout = 60000;

/// Everything the peer sends until it closes, as the bytes came. Raises EPxException when it
/// exceeds limit, and the read time-out of the handler when the peer goes quiet.
std::string ReadUntilClosed(TPxIOHandler& ioHandler, std::size_t limit = MaxResponseSize);

/// Connects the client, sends the line and returns everything until the server closes (bounded
/// as above); the connection is closed afterwards, also on failure.
std::string QueryUntilClosed(TPxTCPClientCustom& client, std::string_view line);

/// The query line of the context's connection, read within timeout; false (and the connection
/// closed) when it did not come in time.
bool ReadQueryLine(TPxContext& context, std::string& line, int timeout = QueryLineTimeout);

/// Writes the response as it stands (nothing when it is empty) and closes the connection.
void AnswerAndClose(TPxContext& context, const std::string& response);

}  // namespace PxQueryConnection

}  // namespace Praxo
