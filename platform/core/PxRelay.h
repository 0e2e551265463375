// Bytes relayed between two connections: a body of a known length (or up to a close) from one IO
// handler to another, and a two-way relay that runs until both sides have closed. Between two
// plain sockets the bytes go by splice(2) through a pipe and are never copied through the
// process; other handlers without intercepts are copied in large blocks; handlers with an
// intercept (which must see every byte) through their own buffered reads and writes. The HTTP
// proxy's bodies and tunnels go through it, as SOCKS, port mapping and FTP data relays do.
#pragma once

#include <cstdint>
#include <functional>

#include "system/PxGlobal.h"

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

/// Sees the bytes a relay moves and may change them: each batch read from a side goes to Pass,
/// which puts what goes on to the other side into toOther and what goes back to the sender into
/// back (either may stay empty: nothing is written).
class TPxRelayFilter {
 public:
  virtual ~TPxRelayFilter() = default;
  /// from: 0 for the relay's first connection, 1 for its second.
  virtual void Pass(int from, TPxBytes& data, TPxBytes& toOther, TPxBytes& back) = 0;
};

/// Relays bytes both ways between two socket connections until both sides have closed, or until
/// stopping() (asked at least once a second) says to end. What either side has buffered goes
/// first. A side that closes is half-closed towards the other once everything it sent has gone
/// out; the other direction runs on until it ends too. Between plain sockets each direction
/// moves on its own: a side that stops reading holds up only the bytes going to it (and, once
/// one block of them waits, the reading of their source), never the other direction. Without a
/// filter the bytes are spliced from socket to socket. Returns the side whose close came first
/// (0 or 1), -1 when stopping() ended the relay. Connections without sockets raise
/// EPxTCPConnectionError.
int PxRelay(TPxTCPConnection& first, TPxTCPConnection& second,
            const std::function<bool()>& stopping, TPxRelayFilter* filter = nullptr);

/// Shuts a socket handler's socket down both ways (other handlers are left alone): a relay or
/// move waiting on that socket from another thread wakes, which closing the handler alone would
/// not do.
void PxShutdownSocket(TPxIOHandler* handler) noexcept;

}  // namespace Praxo
