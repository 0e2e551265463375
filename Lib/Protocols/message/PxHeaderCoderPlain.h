// The plain header coder: one character per byte, for charset names that begin with "ISO"
// (but not ISO-2022-JP), "WINDOWS", "KOI8" or "GB2312", and US-ASCII. It stands in for those
// names when the default coder cannot resolve them.
#pragma once

#include "Protocols/message/PxHeaderCoderBase.h"

namespace Praxo {

class TPxHeaderCoderPlain {
 public:
  /// Each byte becomes the character of the same code.
  static std::string Decode(std::string_view charSet, const TPxBytes& data);
  /// The text through the 8-bit encoding.
  static TPxBytes Encode(std::string_view charSet, std::string_view data);
  static bool CanHandle(std::string_view charSet);
  static TPxHeaderCoderClass ClassInfo();
};

}  // namespace Praxo
