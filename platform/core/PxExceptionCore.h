// Exceptions of the core package.
#pragma once

#include <string>
#include <utility>

#include "system/PxException.h"

namespace Praxo {

// Connections and IO handlers
PX_DECLARE_EXCEPTION(EPxReadTimeout, EPxException);       ///< a read did not complete in time
PX_DECLARE_EXCEPTION(EPxWriteTimeout, EPxException);      ///< a write made no progress in time
PX_DECLARE_EXCEPTION(EPxConnectTimeout, EPxException);    ///< a connect did not complete in time
PX_DECLARE_EXCEPTION(EPxAcceptTimeout, EPxException);     ///< no connection arrived in time
PX_DECLARE_EXCEPTION(EPxNotConnected, EPxException);      ///< an operation needs a connection
PX_DECLARE_EXCEPTION(EPxAlreadyConnected, EPxException);  ///< connecting twice
PX_DECLARE_EXCEPTION(EPxClosedSocket, EPxException);      ///< the local side closed the socket
PX_DECLARE_EXCEPTION(EPxReadLnMaxLineLengthExceeded, EPxException);  ///< a line over MaxLineLength
PX_DECLARE_EXCEPTION(EPxMaxCaptureLineExceeded, EPxException);  ///< Capture over MaxCapturedLines
PX_DECLARE_EXCEPTION(EPxWriteBufferError, EPxException);        ///< write buffering misused
PX_DECLARE_EXCEPTION(EPxIOHandlerPropInvalid, EPxException);    ///< an unusable IO handler
PX_DECLARE_EXCEPTION(EPxInvalidPortRange, EPxException);        ///< BoundPortMin above BoundPortMax
PX_DECLARE_EXCEPTION(EPxResolveError, EPxException);        ///< a host name could not be resolved
PX_DECLARE_EXCEPTION(EPxTCPConnectionError, EPxException);  ///< a relay or connection failed
PX_DECLARE_EXCEPTION(EPxHostRequired, EPxException);        ///< Connect without a host
PX_DECLARE_EXCEPTION(EPxStreamCountError, EPxException);    ///< an invalid byte count to read

// Proxies and transparent connections
PX_DECLARE_EXCEPTION(EPxSocksServerCommandError, EPxException);
PX_DECLARE_EXCEPTION(EPxHttpProxyError, EPxException);  ///< message: the proxy's status text

// Threads
PX_DECLARE_EXCEPTION(EPxThreadCreateError, EPxException);

// Name resolution by the DNS resolver component
PX_DECLARE_EXCEPTION(EPxDnsResolverError, EPxException);

// Messages (root of the message and message-coder families)
PX_DECLARE_EXCEPTION(EPxMessageException, EPxException);

/// Raises EPxSocketError for an errno value with the system's text for it.
[[noreturn]] void PxRaiseSocketError(int errorCode);

/// Whether the exception ends the connection instead of being answered on it: the connection is
/// gone (a socket error, a peer close, a socket closed here), a write stalled part-way
/// (EPxWriteTimeout) or a handler asked to end silently (EPxSilentException, EAbort).
bool PxEndsConnection(const std::exception& error) noexcept;

// Reply errors are declared with the replies (PxReply.h, PxReplyRFC.h).

}  // namespace Praxo
