// The message texts of the message area (addresses, header coders, message coders).
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxResourceStringsMessage {

// PxHeaderCoderBase
inline constexpr TPxResourceString RSHeaderEncodeError{
    "RSHeaderEncodeError", "Could not encode header data using charset \"%s\""};

}  // namespace Praxo::PxResourceStringsMessage
