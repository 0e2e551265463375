// Bytes relayed between two connections: a body of a known length (or up to a close) from one IO
// handler to another, and a two-way relay that runs until both sides have closed. Between two
// plain sockets the bytes go by splice(2) through a pipe and are never copied through the
// process; other handlers without intercepts are copied in large blocks; handlers with an
// intercept (which must see every byte) through their own buffered reads and writes. The HTTP
// proxy's bodies and tunnels go through it, as SOCKS, port mapping and FTP data relays do.
#pragma once

#include <cstdint>
#include <functional>

namespace Praxo {

class TPxIOHandler;
class TPxTCPConnection;

/// Whether bytes may move straight between the two handlers' sources and targets: neither has an
/// intercept.
bool PxMovesRaw(const TPxIOHandler& in, const TPxIOHandler& out);

/// Moves count bytes (-1: until the source closes) from one handler to the other, neither having
/// an intercept (PxMovesRaw): first what the source has buffered, then what comes. A source that
/// closes before count bytes raises EPxConnClosedGracefully; one silent for readTimeout ms (when
/// that is above 0; else the wait has no limit) EPxReadTimeout.
void PxMoveRaw(TPxIOHandler& in, TPxIOHandler& out, std::int64_t count, int readTimeout = 0);

/// Relays bytes both ways between two socket connections until both sides have closed, or until
/// stopping() (asked at least once a second) says to end. What either side has buffered goes
/// first. A side that closes is half-closed towards the other, which may still answer. Connections
/// without sockets raise EPxTCPConnectionError.
void PxRelay(TPxTCPConnection& first, TPxTCPConnection& second,
             const std::function<bool()>& stopping);

/// Shuts a socket handler's socket down both ways (other handlers are left alone): a relay or
/// move waiting on that socket from another thread wakes, which closing the handler alone would
/// not do.
void PxShutdownSocket(TPxIOHandler* handler) noexcept;

}  // namespace Praxo
