// The ISO-2022-JP header coder that works without the system's code pages: it converts between
// ISO-2022-JP bytes and Shift-JIS bytes carried one per character (each character of the text
// is a Shift-JIS byte, not a Unicode character). The default coder is asked first and takes
// the name whenever the system can convert ISO-2022-JP itself.
#pragma once

#include "Protocols/message/PxHeaderCoderBase.h"

namespace Praxo {

class TPxHeaderCoder2022JP {
 public:
  /// ISO-2022-JP bytes to Shift-JIS bytes, one character per byte.
  static std::string Decode(std::string_view charSet, const TPxBytes& data);
  /// Shift-JIS bytes (one per character) to ISO-2022-JP; half-width katakana become their
  /// full-width JIS X 0208 forms, voiced marks joined.
  static TPxBytes Encode(std::string_view charSet, std::string_view data);
  static bool CanHandle(std::string_view charSet);
  static TPxHeaderCoderClass ClassInfo();
};

}  // namespace Praxo
