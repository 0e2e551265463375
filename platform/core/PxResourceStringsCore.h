// Message texts of the core package (threads, replies, IO handlers, connections, servers).
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsCore {

// Connections and IO handlers
inline constexpr TPxResourceString RSReadTimeout{"RSReadTimeout", "Read timed out."};
// In each entry the first string repeats the constant's identifier and the second is the message,
// so a renamed constant needs both changed. Being inline, a constant stays one object however many
// source files include this header.
inline constexpr TPxResourceString RSWriteTimeout{"RSWriteTimeout", "Write timed out."};
inline constexpr TPxResourceString RSConnectionClosedGracefully{"RSConnectionClosedGracefully",
                                                                "Connection closed gracefully."};
inline constexpr TPxResourceString RSNotConnected{"RSNotConnected", "Not connected."};
inline constexpr TPxResourceString RSAlreadyConnected{"RSAlreadyConnected", "Already connected."};
// The same words also stand under RSStatusDisconnected and RSLogDisconnected, so the text alone
// does not tell which entry a message came from.
inline constexpr TPxResourceString RSClosedSocket{"RSClosedSocket", "Disconnected."};
inline constexpr TPxResourceString RSConnectTimeout{"RSConnectTimeout", "Connect timed out."};
inline constexpr TPxResourceString RSAcceptTimeout{"RSAcceptTimeout",
                                                   "Timed out while waiting for a connection."};
// This and the next two entries cover three different limits: the number of lines, the length of
// one line and the number of read attempts. None has a placeholder, so the limit that was hit does
// not show in the message.
inline constexpr TPxResourceString RSMaximumNumberOfCaptureLineExceeded{
    "RSMaximumNumberOfCaptureLineExceeded", "Maximum number of captured lines exceeded."};
inline constexpr TPxResourceString RSReadLnMaxLineLengthExceeded{"RSReadLnMaxLineLengthExceeded",
                                                                 "Maximum line length exceeded."};
inline constexpr TPxResourceString RSReadLnWaitMaxAttemptsExceeded{
    "RSReadLnWaitMaxAttemptsExceeded", "Maximum number of line read attempts exceeded."};
// Forms a pair with the next entry: one is for opening when already open, the other for needing an
// open buffer when there is none.
inline constexpr TPxResourceString RSWriteBufferAlreadyOpen{"RSWriteBufferAlreadyOpen",
                                                            "Write buffering is already open."};
inline constexpr TPxResourceString RSWriteBufferNotOpen{"RSWriteBufferNotOpen",
                                                        "Write buffering is not open."};
inline constexpr TPxResourceString RSIOHandlerPropInvalid{"RSIOHandlerPropInvalid",
                                                          "IOHandler value is not valid"};
inline constexpr TPxResourceString RSHostRequired{"RSHostRequired", "A host is required."};
// Takes two integers, filled in from left to right: 9000 and 8000 give "Invalid port range (9000 -
// 8000)." A caller must pass both, in the order they should be read.
inline constexpr TPxResourceString RSInvalidPortRange{"RSInvalidPortRange",
                                                      "Invalid port range (%d - %d)."};
// Takes the same two integers as the entry above, but the text ends without a full stop.
inline constexpr TPxResourceString RSCannotBindRange{"RSCannotBindRange",
                                                     "Can not bind in port range (%d - %d)"};
// Has no placeholder, so the address and port concerned have to be reported some other way if they
// are needed.
inline constexpr TPxResourceString RSCouldNotBindSocket{
    "RSCouldNotBindSocket", "Could not bind socket. Address and port are already in use."};
inline constexpr TPxResourceString RSCannotAllocateSocket{"RSCannotAllocateSocket",
                                                          "Cannot allocate socket."};
// The opposite state to the next entry; swapping the two would tell the user the reverse of what
// happened.
inline constexpr TPxResourceString RSSocketAlreadyAllocated{"RSSocketAlreadyAllocated",
                                                            "Socket already allocated."};
inline constexpr TPxResourceString RSSocketNotAllocated{"RSSocketNotAllocated",
                                                        "Socket is not allocated."};
// Takes two strings, the host first and the reason second. The quotation marks belong to the text,
// so the host is passed without them: "mail" and "no answer" give: Could not resolve host "mail":
// no answer
inline constexpr TPxResourceString RSCannotResolveHost{"RSCannotResolveHost",
                                                       "Could not resolve host \"%s\": %s"};
// The string comes last and nothing follows it, so no punctuation can be taken for part of the
// address.
inline constexpr TPxResourceString RSInvalidIPAddress{"RSInvalidIPAddress",
                                                      "Invalid IP address: %s"};
// Takes one integer, and a negative one shows its sign: -5 gives "Invalid byte count: -5".
inline constexpr TPxResourceString RSStreamReadCountInvalid{"RSStreamReadCountInvalid",
                                                            "Invalid byte count: %d"};
inline constexpr TPxResourceString RSStreamNotSeekable{"RSStreamNotSeekable",
                                                       "The connection stream cannot seek."};
inline constexpr TPxResourceString RSNoReceiveStream{"RSNoReceiveStream",
                                                     "No receive stream assigned."};
inline constexpr TPxResourceString RSNoSendStream{"RSNoSendStream", "No send stream assigned."};
// The text speaks of proxy commands as well, so it is wider than the constant's name suggests.
inline constexpr TPxResourceString RSSocksServerCommandError{"RSSocksServerCommandError",
                                                             "Unsupported SOCKS or proxy command."};

// Status texts
inline constexpr TPxResourceString RSStatusResolving{"RSStatusResolving", "Resolving hostname %s."};
// Takes one string and adds a full stop right after it, so the argument should not bring its own.
inline constexpr TPxResourceString RSStatusConnecting{"RSStatusConnecting", "Connecting to %s."};
// Worded like RSLogConnected but kept as a separate entry, so either can be changed without
// touching the other.
inline constexpr TPxResourceString RSStatusConnected{"RSStatusConnected", "Connected."};
inline constexpr TPxResourceString RSStatusDisconnecting{"RSStatusDisconnecting", "Disconnecting."};
inline constexpr TPxResourceString RSStatusDisconnected{"RSStatusDisconnected", "Disconnected."};

// Replies
inline constexpr TPxResourceString RSInvalidReplyCode{"RSInvalidReplyCode",
                                                      "Invalid reply code: %s"};

// Threads
inline constexpr TPxResourceString RSThreadCreateError{"RSThreadCreateError",
                                                       "Cannot create thread."};
inline constexpr TPxResourceString RSSynchronizeCancelled{"RSSynchronizeCancelled",
                                                          "Synchronized call cancelled."};

// Log base
inline constexpr TPxResourceString RSLogStat{"RSLogStat", "Stat "};
// The trailing space is part of the text and keeps the word apart from what is put after it. All
// three prefixes are five characters long, so what follows them starts in the same column.
inline constexpr TPxResourceString RSLogRecv{"RSLogRecv", "Recv "};
inline constexpr TPxResourceString RSLogSent{"RSLogSent", "Sent "};
// This mark and the two below consist of printable characters and hold no real line break, so
// writing one does not start a new line.
inline constexpr TPxResourceString RSLogEOL{"RSLogEOL", "<EOL>"};
inline constexpr TPxResourceString RSLogCR{"RSLogCR", "<CR>"};
inline constexpr TPxResourceString RSLogLF{"RSLogLF", "<LF>"};
inline constexpr TPxResourceString RSLogConnected{"RSLogConnected", "Connected."};
inline constexpr TPxResourceString RSLogDisconnected{"RSLogDisconnected", "Disconnected."};

// Servers
inline constexpr TPxResourceString RSServerCannotChangeWhileActive{
    "RSServerCannotChangeWhileActive",
    "The server's IO handler cannot be changed while it is active."};
inline constexpr TPxResourceString RSCmdTCPServerGreeting{"RSCmdTCPServerGreeting", "Welcome"};
inline constexpr TPxResourceString RSCmdTCPServerUnknownInternalError{
    "RSCmdTCPServerUnknownInternalError", "Unknown Internal Error"};
inline constexpr TPxResourceString RSCmdTCPServerHelpFollows{"RSCmdTCPServerHelpFollows",
                                                             "Help follows"};
// Fixed text without placeholders; neither the limit nor the current number of connections is
// given.
inline constexpr TPxResourceString RSCmdTCPServerTooManyConnections{
    "RSCmdTCPServerTooManyConnections", "Too many connections. Try again later."};
inline constexpr TPxResourceString RSCmdTCPServerUnknownCommand{"RSCmdTCPServerUnknownCommand",
                                                                "Unknown Command"};

}  // namespace Praxo::PxResourceStringsCore
