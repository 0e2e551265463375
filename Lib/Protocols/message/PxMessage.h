// The Internet message component. So far it holds what its parts rely on: the parts
// collection, how the message is encoded, and where and how received attachments are stored.
#pragma once

#include <string>
#include <string_view>

#include "Protocols/message/PxMessageParts.h"
#include "system/PxComponent.h"

namespace Praxo {

/// How the body is written (meDefault: MIME when there are parts, else plain) and how it was
/// read.
enum class TPxMessageEncoding { meDefault, meMIME, mePlainText };

class TPxMessage : public TPxComponent {
 public:
  TPxMessage();

  TPxMessageParts& MessageParts() noexcept { return FMessageParts; }

  TPxMessageEncoding Encoding() const noexcept { return FEncoding; }
  /// Also sets AttachmentEncoding: "MIME" for meMIME, "UUE" otherwise.
  void SetEncoding(TPxMessageEncoding value);
  const std::string& AttachmentEncoding() const noexcept {
    return FMessageParts.AttachmentEncoding();
  }
  void SetAttachmentEncoding(std::string_view value) { FMessageParts.SetAttachmentEncoding(value); }

  /// Where received file attachments keep their temporary files (stored without a trailing
  /// path delimiter).
  const std::string& AttachmentTempDirectory() const noexcept { return FAttachmentTempDirectory; }
  void SetAttachmentTempDirectory(std::string_view value);
  /// Whether a received attachment whose file was removed at once raises (false at start).
  bool ExceptionOnBlockedAttachments() const noexcept { return FExceptionOnBlockedAttachments; }
  void SetExceptionOnBlockedAttachments(bool value) noexcept {
    FExceptionOnBlockedAttachments = value;
  }

 private:
  TPxMessageParts FMessageParts{this};
  TPxMessageEncoding FEncoding = TPxMessageEncoding::meDefault;
  std::string FAttachmentTempDirectory;
  bool FExceptionOnBlockedAttachments = false;
};

}  // namespace Praxo
