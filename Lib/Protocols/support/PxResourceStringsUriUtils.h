// The message texts for errors in UTF-16 text. No routine of the package raises them; they are
// part of the exported vocabulary for applications that check UTF-16 data themselves.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsUriUtils {

inline constexpr TPxResourceString RSUTF16IndexOutOfRange{
    "RSUTF16IndexOutOfRange", "Character Index %d out of Range, Length = %d"};
inline constexpr TPxResourceString RSUTF16InvalidHighSurrogate{
    "RSUTF16InvalidHighSurrogate", "Character at Index %d is not a valid UTF-16 High Surrogate"};
inline constexpr TPxResourceString RSUTF16InvalidLowSurrogate{
    "RSUTF16InvalidLowSurrogate", "Character at Index %d is not a valid UTF-16 Low Surrogate"};
inline constexpr TPxResourceString RSUTF16MissingLowSurrogate{
    "RSUTF16MissingLowSurrogate", "Missing a Low Surrogate in UTF-16 sequence"};

}  // namespace Praxo::PxResourceStringsUriUtils
