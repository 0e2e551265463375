// Message texts of the core package (threads, replies, IO handlers, connections, servers).
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsCore {

#define PX_CORE_TEXT(Name, Text)            \
  inline constexpr TPxResourceString Name { \
#Name, Text                             \
  }

/// Connections and IO handlers
PX_CORE_TEXT(RSReadTimeout, "Read timed out.");
PX_CORE_TEXT(RSConnectionClosedGracefully, "Connection closed gracefully.");
PX_CORE_TEXT(RSNotConnected, "Not connected.");
PX_CORE_TEXT(RSAlreadyConnected, "Already connected.");
PX_CORE_TEXT(RSClosedSocket, "Disconnected.");
PX_CORE_TEXT(RSConnectTimeout, "Connect timed out.");
PX_CORE_TEXT(RSAcceptTimeout, "Timed out while waiting for a connection.");
PX_CORE_TEXT(RSMaximumNumberOfCaptureLineExceeded, "Maximum number of captured lines exceeded.");
PX_CORE_TEXT(RSReadLnMaxLineLengthExceeded, "Maximum line length exceeded.");
PX_CORE_TEXT(RSReadLnWaitMaxAttemptsExceeded, "Maximum number of line read attempts exceeded.");
PX_CORE_TEXT(RSWriteBufferAlreadyOpen, "Write buffering is already open.");
PX_CORE_TEXT(RSWriteBufferNotOpen, "Write buffering is not open.");
PX_CORE_TEXT(RSIOHandlerPropInvalid, "IOHandler value is not valid");
PX_CORE_TEXT(RSHostRequired, "A host is required.");
PX_CORE_TEXT(RSInvalidPortRange, "Invalid port range (%d - %d).");
PX_CORE_TEXT(RSCannotBindRange, "Can not bind in port range (%d - %d)");
PX_CORE_TEXT(RSCouldNotBindSocket, "Could not bind socket. Address and port are already in use.");
PX_CORE_TEXT(RSCannotAllocateSocket, "Cannot allocate socket.");
PX_CORE_TEXT(RSSocketAlreadyAllocated, "Socket already allocated.");
PX_CORE_TEXT(RSSocketNotAllocated, "Socket is not allocated.");
PX_CORE_TEXT(RSCannotResolveHost, "Could not resolve host \"%s\": %s");
PX_CORE_TEXT(RSInvalidIPAddress, "Invalid IP address: %s");
PX_CORE_TEXT(RSStreamReadCountInvalid, "Invalid byte count: %d");
PX_CORE_TEXT(RSStreamNotSeekable, "The connection stream cannot seek.");
PX_CORE_TEXT(RSNoReceiveStream, "No receive stream assigned.");
PX_CORE_TEXT(RSNoSendStream, "No send stream assigned.");
PX_CORE_TEXT(RSSocksServerCommandError, "Unsupported SOCKS or proxy command.");

/// Status texts
PX_CORE_TEXT(RSStatusResolving, "Resolving hostname %s.");
PX_CORE_TEXT(RSStatusConnecting, "Connecting to %s.");
PX_CORE_TEXT(RSStatusConnected, "Connected.");
PX_CORE_TEXT(RSStatusDisconnecting, "Disconnecting.");
PX_CORE_TEXT(RSStatusDisconnected, "Disconnected.");

/// Replies
PX_CORE_TEXT(RSInvalidReplyCode, "Invalid reply code: %s");

/// Threads
PX_CORE_TEXT(RSThreadCreateError, "Cannot create thread.");
PX_CORE_TEXT(RSSynchronizeCancelled, "Synchronized call cancelled.");

/// Log base
PX_CORE_TEXT(RSLogStat, "Stat ");
PX_CORE_TEXT(RSLogRecv, "Recv ");
PX_CORE_TEXT(RSLogSent, "Sent ");
PX_CORE_TEXT(RSLogEOL, "<EOL>");
PX_CORE_TEXT(RSLogCR, "<CR>");
PX_CORE_TEXT(RSLogLF, "<LF>");
PX_CORE_TEXT(RSLogConnected, "Connected.");
PX_CORE_TEXT(RSLogDisconnected, "Disconnected.");

/// Servers
PX_CORE_TEXT(RSServerCannotChangeWhileActive,
             "The server's IO handler cannot be changed while it is active.");
PX_CORE_TEXT(RSCmdTCPServerGreeting, "Welcome");
PX_CORE_TEXT(RSCmdTCPServerUnknownInternalError, "Unknown Internal Error");
PX_CORE_TEXT(RSCmdTCPServerHelpFollows, "Help follows");
PX_CORE_TEXT(RSCmdTCPServerTooManyConnections, "Too many connections. Try again later.");
PX_CORE_TEXT(RSCmdTCPServerUnknownCommand, "Unknown Command");

#undef PX_CORE_TEXT

}  // namespace Praxo::PxResourceStringsCore
