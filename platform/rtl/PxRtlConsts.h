// Message texts of the platform run-time pieces.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxRtlConsts {

// An installed lookup tells messages apart by the name, which repeats the identifier; changing the
// name string can therefore lose a message its translation.
inline constexpr TPxResourceString SInvalidInteger{"SInvalidInteger",
                                                   "'%s' is not a valid integer value"};
inline constexpr TPxResourceString SInvalidFloat{"SInvalidFloat",
                                                 "'%s' is not a valid floating point value"};
inline constexpr TPxResourceString SInvalidFormat{
    "SInvalidFormat", "Format '%s' invalid or incompatible with argument"};
inline constexpr TPxResourceString SArgumentMissing{"SArgumentMissing",
                                                    "No argument for format '%s'"};
inline constexpr TPxResourceString SListIndexError{"SListIndexError",
                                                   "List index out of bounds (%d)"};
inline constexpr TPxResourceString SDateEncodeError{"SDateEncodeError",
                                                    "Invalid argument to date encode"};
inline constexpr TPxResourceString STimeEncodeError{"STimeEncodeError",
                                                    "Invalid argument to time encode"};
// Used alone when a stream ends early; THandleStream adds a colon and the system's reason when the
// read call fails.
inline constexpr TPxResourceString SReadError{"SReadError", "Stream read error"};
inline constexpr TPxResourceString SWriteError{"SWriteError", "Stream write error"};
// Also the text for a stream with no settable size, and for a failed lseek, which adds the
// system's reason.
inline constexpr TPxResourceString SSeekNotImplemented{"SSeekNotImplemented",
                                                       "Stream does not support seeking"};
// The arguments are the file name and then the system's reason, and a replacement text is given
// them in that order.
inline constexpr TPxResourceString SFOpenErrorEx{"SFOpenErrorEx", "Cannot open file \"%s\". %s"};
inline constexpr TPxResourceString SFCreateErrorEx{"SFCreateErrorEx",
                                                   "Cannot create file \"%s\". %s"};
// Raised when no block of the wanted size can be had; Reserve catches it once to retry with a
// smaller size.
inline constexpr TPxResourceString SMemoryStreamError{
    "SMemoryStreamError", "Out of memory while expanding memory stream"};
inline constexpr TPxResourceString SAssignError{"SAssignError", "Cannot assign a %s to a %s"};
inline constexpr TPxResourceString SDuplicateItem{"SDuplicateItem",
                                                  "List does not allow duplicates"};
// The argument is the text for errno after getrandom fails for a reason other than an interrupted
// call.
inline constexpr TPxResourceString SCryptoRandomError{"SCryptoRandomError",
                                                      "Cannot read random bytes: %s"};

inline constexpr TPxResourceString SPromotionRefused{
    "SPromotionRefused", "A read lock cannot be promoted to a write lock"};

}  // namespace Praxo::PxRtlConsts
