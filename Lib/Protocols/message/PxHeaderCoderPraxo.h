// The default header coder: the library's charset-to-encoding mapping (the application's
// encoding hook, then the name's code page). A name that neither resolves is not handled, so
// that a more specific coder or the application's header hook can take it.
#pragma once

#include "Protocols/message/PxHeaderCoderBase.h"

namespace Praxo {

class TPxHeaderCoderPraxo {
 public:
  /// The bytes decoded with the charset's encoding; empty text when that fails.
  static std::string Decode(std::string_view charSet, const TPxBytes& data);
  /// The text encoded with the charset's encoding; no bytes when that fails.
  static TPxBytes Encode(std::string_view charSet, std::string_view data);
  static bool CanHandle(std::string_view charSet);
  static TPxHeaderCoderClass ClassInfo();
};

}  // namespace Praxo
