// The message texts of the system package.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsSystem {

// In each entry here the first string repeats the constant's own name and the second is the
// message text. PxSystemText fills the placeholders strictly in order and takes its arguments as
// text, so a number for "%d" must already be converted. Here the error number comes first and its
// description second: "111" and "Connection refused" give "Socket Error # 111: Connection
// refused".
inline constexpr TPxResourceString RSSocketError{"RSSocketError", "Socket Error # %d: %s"};
inline constexpr TPxResourceString RSInvalidInteger{"RSInvalidInteger",
                                                    "'%s' is not a valid integer value"};
inline constexpr TPxResourceString RSByteIndexOutOfBounds{"RSByteIndexOutOfBounds",
                                                          "Byte index out of bounds (%d)"};
inline constexpr TPxResourceString RSUnknownCodePage{"RSUnknownCodePage",
                                                     "Code page %d is not supported"};
inline constexpr TPxResourceString RSUnknownEncoding{"RSUnknownEncoding",
                                                     "Text encoding %s is not supported"};
// Raised by the throwing form of TPxStack::IPv6ToPxIPv6Address, with the rejected text passed on
// unchanged; RSInvalidIPv4Address serves IPv4ToUInt32 in the same way. Both need exactly one
// argument.
inline constexpr TPxResourceString RSInvalidIPv6Address{"RSInvalidIPv6Address",
                                                        "Invalid IPv6 address: %s"};
inline constexpr TPxResourceString RSInvalidIPv4Address{"RSInvalidIPv4Address",
                                                        "Invalid IPv4 address: %s"};
// The status texts from here on hold no placeholders, so they need no arguments. A placeholder
// added to one of them would need a matching argument wherever that text is formatted.
inline constexpr TPxResourceString RSStatusResolving{"RSStatusResolving", "Resolving hostname."};
inline constexpr TPxResourceString RSStatusConnecting{"RSStatusConnecting", "Connecting."};
inline constexpr TPxResourceString RSStatusConnected{"RSStatusConnected", "Connected."};
inline constexpr TPxResourceString RSStatusDisconnecting{"RSStatusDisconnecting", "Disconnecting."};
inline constexpr TPxResourceString RSStatusDisconnected{"RSStatusDisconnected", "Not connected."};
inline constexpr TPxResourceString RSStatusTransfer{"RSStatusTransfer", "Transfer in progress."};
inline constexpr TPxResourceString RSStatusReady{"RSStatusReady", "Transfer complete."};
inline constexpr TPxResourceString RSStatusAborted{"RSStatusAborted", "Transfer aborted."};

}  // namespace Praxo::PxResourceStringsSystem

namespace Praxo {

// The looked-up text with its placeholders ("%s", "%d", "%u", "%x") replaced by the arguments in
// order ("%%" gives "%"); used by the system package, which stands below the format routine.
std::string PxSystemText(const TPxResourceString& text,
                         std::initializer_list<std::string_view> args = {});

}  // namespace Praxo
