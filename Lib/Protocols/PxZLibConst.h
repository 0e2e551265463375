// The message texts of the zlib stream layer.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxZLibConst {

inline constexpr TPxResourceString sTargetBufferTooSmall{
    "sTargetBufferTooSmall", "ZLib error: target buffer may be too small"};
inline constexpr TPxResourceString sInvalidStreamOp{"sInvalidStreamOp", "Invalid stream operation"};
inline constexpr TPxResourceString sZLibError{"sZLibError", "ZLib Error (%d)"};

}  // namespace Praxo::PxZLibConst
