// The message texts of the zlib stream layer.
#pragma once

#include "rtl/PxResString.h"

namespace Praxo::PxZLibConst {

inline constexpr TPxResourceString sTargetBufferTooSmall{
    "sTargetBufferTooSmall", "ZLib error: target buffer may be too small"};
inline constexpr TPxResourceString sInvalidStreamOp{"sInvalidStreamOp", "Invalid stream operation"};
inline constexpr TPxResourceString sZLibError{"sZLibError", "ZLib Error (%d)"};
// Compressed data that ends before its stream does (a cut file or connection).
inline constexpr TPxResourceString sTruncated{"sTruncated",
                                              "ZLib error: compressed data is truncated"};

}  // namespace Praxo::PxZLibConst
