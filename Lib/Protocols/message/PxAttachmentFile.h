// An attachment whose bytes live in a file: the caller's file, or a temporary file this part
// made while a message was read (deleted with the part).
#pragma once

#include <memory>
#include <string>

#include "Protocols/message/PxAttachment.h"
#include "core/PxExceptionCore.h"

namespace Praxo {

/// Raised when a received attachment's file was removed right after it was written, and when a
/// message file to load does not exist.
PX_DECLARE_EXCEPTION(EPxMessageCannotLoad, EPxMessageException);

class TPxAttachmentFile : public TPxAttachment {
 public:
  explicit TPxAttachmentFile(TCollection* collection);
  /// A new attachment of the collection over the file; its content type is the file's media
  /// type.
  static TPxAttachmentFile* Create(TPxMessageParts& parts, std::string_view fileName = {});
  /// Deletes the stored file when it is a temporary file of this part.
  ~TPxAttachmentFile() override;

  const std::string& StoredPathName() const noexcept { return FStoredPathName; }
  void SetStoredPathName(std::string_view value) { FStoredPathName = value; }
  bool FileIsTempFile() const noexcept { return FFileIsTempFile; }
  void SetFileIsTempFile(bool value) noexcept { FFileIsTempFile = value; }
  /// The stored file was gone right after it was written.
  bool AttachmentBlocked() const noexcept { return FAttachmentBlocked; }

  TStream* OpenLoadStream() override;
  void CloseLoadStream() override;
  /// A new temporary file in the message's AttachmentTempDirectory (else the system's
  /// temporary directory), made exclusively and readable by its owner only.
  TStream* PrepareTempStream() override;
  /// Closes the temporary file and checks that it is still there.
  void FinishTempStream() override;
  /// Copies the stored file to the name; raises "Error saving attachment." when that fails.
  void SaveToFile(std::string_view fileName) override;

 private:
  void SetFileFromPath(std::string_view fileName);

  std::unique_ptr<TStream> FFileStream;
  std::string FStoredPathName;
  bool FFileIsTempFile = false;
  bool FAttachmentBlocked = false;
};

namespace PxAttachmentFile {

/// Makes a new file "Praxo" + 16 random hexadecimal digits + ".tmp" in the directory (the
/// system's temporary directory when empty or missing), created exclusively, never following a
/// link, readable and writable by its owner only. Returns the open stream and sets path.
std::unique_ptr<TStream> CreateTempFile(std::string_view directory, std::string& path);

}  // namespace PxAttachmentFile

}  // namespace Praxo
