// The file-system interface of the FTP server: one component that serves every file operation of
// a session in place of the server's per-operation events. Each operation gets the session first;
// a failure is an exception, whose message answers the command.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Protocols/filetransfer/PxFTPServerContextBase.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxComponent.h"
#include "system/PxException.h"

namespace Praxo {

class TPxFTPListOutput;

PX_DECLARE_EXCEPTION(EPxFileSystemException, EPxException);
PX_DECLARE_EXCEPTION(EPxFileSystemPermissionDenied, EPxFileSystemException);
PX_DECLARE_EXCEPTION(EPxFileSystemFileNotFound, EPxFileSystemException);
PX_DECLARE_EXCEPTION(EPxFileSystemNotAFile, EPxFileSystemException);
PX_DECLARE_EXCEPTION(EPxFileSystemNotADir, EPxFileSystemException);
PX_DECLARE_EXCEPTION(EPxFileSystemCannotRemoveDir, EPxFileSystemException);

/// Paths are the server's processed paths (absolute, "/"-separated, "." and ".." resolved).
class TPxFTPBaseFileSystem : public TPxBaseComponent {
 public:
  TPxFTPBaseFileSystem() = default;

  /// CWD, CDUP: may rewrite the directory, which becomes the session's working directory.
  virtual void ChangeDir(TPxFTPServerContextBase* aContext, std::string& vDirectory) = 0;
  /// SIZE: vFileSize starts at -1; a negative size is a failure.
  virtual void GetFileSize(TPxFTPServerContextBase* aContext, const std::string& aFilename,
                           std::int64_t& vFileSize) = 0;
  /// MDTM: vFileDate starts at 0 and is local time; 0 or less is a failure.
  virtual void GetFileDate(TPxFTPServerContextBase* aContext, const std::string& aFilename,
                           TDateTime& vFileDate) = 0;
  /// LIST, NLST, MLSD, MLST, STAT (aCmd empty): aPath ends with "/".
  virtual void ListDirectory(TPxFTPServerContextBase* aContext, const std::string& aPath,
                             TPxFTPListOutput& aDirectoryListing, const std::string& aCmd,
                             const std::string& aSwitches) = 0;
  /// RNTO: the source is the session's RNFR.
  virtual void RenameFile(TPxFTPServerContextBase* aContext, const std::string& aRenameToFile) = 0;
  virtual void DeleteFile(TPxFTPServerContextBase* aContext, const std::string& aPathName) = 0;
  /// RETR: a stream to read from (the server frees it); none is a failure.
  virtual void RetrieveFile(TPxFTPServerContextBase* aContext, const std::string& aFileName,
                            std::unique_ptr<TStream>& vStream) = 0;
  /// STOR, STOU, APPE (aAppend): a stream to write to (the server frees it); none is a failure.
  virtual void StoreFile(TPxFTPServerContextBase* aContext, const std::string& aFileName,
                         bool aAppend, std::unique_ptr<TStream>& vStream) = 0;
  virtual void MakeDirectory(TPxFTPServerContextBase* aContext, std::string& vDirectory) = 0;
  virtual void RemoveDirectory(TPxFTPServerContextBase* aContext, std::string& vDirectory) = 0;
  /// vDateTime is UTC; what is left in it is reported back.
  virtual void SetModifiedFileDate(TPxFTPServerContextBase* aContext, const std::string& aFileName,
                                   TDateTime& vDateTime) = 0;
  /// A readable stream over the file for the checksum commands (freed by the server).
  virtual void GetCRCCalcStream(TPxFTPServerContextBase* aContext, const std::string& aFileName,
                                std::unique_ptr<TStream>& vStream) = 0;
  /// COMB: aParts holds the processed source paths in the given order.
  virtual void CombineFiles(TPxFTPServerContextBase* aContext, const std::string& aTargetFileName,
                            TStrings& aParts) = 0;

 protected:
  // Each raises its exception class with the message "Permission Denied".
  [[noreturn]] static void ErrPermissionDenied();
  [[noreturn]] static void ErrFileNotFound();
  [[noreturn]] static void ErrNotADir();
  [[noreturn]] static void ErrNotAFile();
  [[noreturn]] static void ErrCantRemoveDir();
};

}  // namespace Praxo
