/*
 * Offers the 8-bit encoding to the registry as a coder; the charset name decides only whether this
 * class is chosen, not how bytes are converted.
 */
#include "Protocols/message/PxHeaderCoderPlain.h"

#include "Protocols/support/PxGlobalProtocolsText.h"
#include "system/PxGlobal.h"

namespace Praxo {

std::string TPxHeaderCoderPlain::Decode(std::string_view, const TPxBytes& data) {
  return PraxoTextEncoding_8Bit()->GetString(data);
}

TPxBytes TPxHeaderCoderPlain::Encode(std::string_view, std::string_view data) {
  return PraxoTextEncoding_8Bit()->GetBytes(data);
}

bool TPxHeaderCoderPlain::CanHandle(std::string_view charSet) {
  using PxGlobalProtocols::StartsWith;
  // ISO-2022-JP switches character sets by escape sequences, so reading it one character per byte
  // would garble it.
  if (StartsWith(charSet, "ISO")) return !TextIsSame(charSet, "ISO-2022-JP");
  return StartsWith(charSet, "WINDOWS") || StartsWith(charSet, "KOI8") ||
         StartsWith(charSet, "GB2312") || TextIsSame(charSet, "US-ASCII");
}

TPxHeaderCoderClass TPxHeaderCoderPlain::ClassInfo() {
  return PxHeaderCoderClassOf<TPxHeaderCoderPlain>("TPxHeaderCoderPlain");
}

}  // namespace Praxo
