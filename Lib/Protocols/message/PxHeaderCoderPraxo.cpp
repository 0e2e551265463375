#include "Protocols/message/PxHeaderCoderPraxo.h"

#include "Protocols/support/PxGlobalProtocolsCharsets.h"

namespace Praxo {

namespace {

IPxTextEncoding EncodingOf(std::string_view charSet) noexcept {
  try {
    return PxGlobalProtocols::TryCharsetToEncoding(charSet);
  } catch (...) {
    return nullptr;  // a hook that raises resolves nothing
  }
}

}  // namespace

std::string TPxHeaderCoderPraxo::Decode(std::string_view charSet, const TPxBytes& data) {
  try {
    if (auto encoding = EncodingOf(charSet)) return encoding->GetString(data);
  } catch (...) {
    // Bytes the encoding cannot read: empty text, as for a charset without encoding.
  }
  return {};
}

TPxBytes TPxHeaderCoderPraxo::Encode(std::string_view charSet, std::string_view data) {
  try {
    if (auto encoding = EncodingOf(charSet)) return encoding->GetBytes(data);
  } catch (...) {
    // Text the encoding cannot take: no bytes.
  }
  return {};
}

bool TPxHeaderCoderPraxo::CanHandle(std::string_view charSet) {
  return EncodingOf(charSet) != nullptr;
}

TPxHeaderCoderClass TPxHeaderCoderPraxo::ClassInfo() {
  return PxHeaderCoderClassOf<TPxHeaderCoderPraxo>("TPxHeaderCoderPraxo");
}

}  // namespace Praxo
