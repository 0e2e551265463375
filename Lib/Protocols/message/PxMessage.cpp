#include "Protocols/message/PxMessage.h"

namespace Praxo {

TPxMessage::TPxMessage() = default;

void TPxMessage::SetEncoding(TPxMessageEncoding value) {
  FEncoding = value;
  // The kind is named even while no encoder of it is registered; it is looked up when used.
  FMessageParts.SelectAttachmentEncoding(value == TPxMessageEncoding::meMIME ? "MIME" : "UUE");
}

void TPxMessage::SetAttachmentTempDirectory(std::string_view value) {
  while (value.size() > 1 && (value.back() == '/' || value.back() == '\\')) value.remove_suffix(1);
  FAttachmentTempDirectory = value;
}

}  // namespace Praxo
