/*
 * Keeps an attachment's bytes in the file named by FStoredPathName and holds a stream on it only
 * while one load or write lasts. A load opens whatever path is stored; a write first creates a new
 * temporary file and points the path at it. FFileIsTempFile marks ownership: the destructor and
 * the next write delete the stored file only while it is set. Loads and writes share FFileStream,
 * so they must not overlap.
 */
#include "Protocols/message/PxAttachmentFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxResourceStringsMessage.h"
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRandom.h"
#include "system/PxStream.h"

namespace Praxo {

namespace {

bool FileExists(const std::string& path) {
  struct stat info {};
  // lstat examines a link itself, so a dangling link still counts as present; any lstat failure
  // counts as absent.
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::unique_ptr<TStream> PxAttachmentFile::CreateTempFile(std::string_view directory,
                                                          std::string& path) {
  std::string base;
  struct stat info {};
  if (!directory.empty() && ::stat(std::string(directory).c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode))
    base = directory;
  else
    base = PxGlobalProtocols::GPxTempPath();
  if (base.empty() || base.back() != '/') base += '/';
  for (int attempt = 0;; ++attempt) {
    std::uint64_t suffix = 0;
    PxCryptoRandomBytes(&suffix, sizeof suffix);
    std::string candidate = base + "Praxo" + IntToHex(suffix, 16) + ".tmp";
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The caller's path changes only once the file is open, so a throw leaves it as it was.
      path = std::move(candidate);
      return std::make_unique<TOwnedHandleStream>(fd);
    }
    const int error = errno;
    // Only a name clash is retried, with a fresh suffix: attempts 0 to 15 may clash, and a clash
    // on attempt 16, the seventeenth, throws.
    if (error != EEXIST || attempt >= 16) throw EFCreateError(SysErrorMessage(error) + ": " + candidate);
  }
}

TPxAttachmentFile::TPxAttachmentFile(TCollection* collection) : TPxAttachment(collection) {}

TPxAttachmentFile* TPxAttachmentFile::Create(TPxMessageParts& parts, std::string_view fileName) {
  TPxAttachmentFile* attachment = parts.Add<TPxAttachmentFile>();
  attachment->SetFileFromPath(fileName);
  return attachment;
}

void TPxAttachmentFile::SetFileFromPath(std::string_view fileName) {
  const auto slash = fileName.find_last_of('/');
  // For "/a/b.txt" the file name is "b.txt", while the stored path stays whole for opening.
  SetFileName(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
  FStoredPathName = fileName;
  FFileIsTempFile = false;
  if (!FileName().empty()) SetContentType(PxGlobalProtocols::GetMIMETypeFromFile(fileName));
}

TPxAttachmentFile::~TPxAttachmentFile() {
  FFileStream.reset();
  if (FFileIsTempFile && !FStoredPathName.empty()) ::unlink(FStoredPathName.c_str());
}

TStream* TPxAttachmentFile::OpenLoadStream() {
  FFileStream = std::make_unique<TPxReadFileExclusiveStream>(FStoredPathName);
  return FFileStream.get();
}

void TPxAttachmentFile::CloseLoadStream() { FFileStream.reset(); }

TStream* TPxAttachmentFile::PrepareTempStream() {
  TPxMessage* message = OwnerMessage();
  // A temporary file made before goes now: this part holds one file at a time.
  FFileStream.reset();
  if (FFileIsTempFile && !FStoredPathName.empty()) ::unlink(FStoredPathName.c_str());
  FFileStream = PxAttachmentFile::CreateTempFile(
      message ? std::string_view(message->AttachmentTempDirectory()) : std::string_view(),
      FStoredPathName);
  // Set after creation succeeds: if that throws, a caller's file still named by the path does not
  // become marked for deletion.
  FFileIsTempFile = true;
  return FFileStream.get();
}

void TPxAttachmentFile::FinishTempStream() {
  FFileStream.reset();
  FAttachmentBlocked = !FileExists(FStoredPathName);
  if (!FAttachmentBlocked) return;
  // A part without a message throws too; otherwise, with the message's option off, only
  // AttachmentBlocked reports the loss.
  TPxMessage* message = OwnerMessage();
  if (!message || message->ExceptionOnBlockedAttachments())
    throw EPxMessageCannotLoad(PraxoFormat(
        LoadResString(PxResourceStringsMessage::RSMsgClientAttachmentBlocked), {FStoredPathName}));
}

void TPxAttachmentFile::SaveToFile(std::string_view fileName) {
  if (!PxGlobalProtocols::CopyFileTo(FStoredPathName, fileName))
    throw EPxException(LoadResString(PxResourceStringsMessage::RSMsgClientAttachmentSave));
}

}  // namespace Praxo
