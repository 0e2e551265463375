/*
 * Turns the five failures a file system reports into exceptions that differ in class alone: the
 * text is one shared resource string, so a handler must tell the cases apart by exception type and
 * not by message.
 */
#include "Protocols/filetransfer/PxFTPBaseFileSystem.h"

#include "Protocols/filetransfer/PxResourceStringsFileTransfer.h"
#include "rtl/PxResString.h"

namespace Praxo {

using namespace PxResourceStringsFileTransfer;

void TPxFTPBaseFileSystem::ErrPermissionDenied() {
  throw EPxFileSystemPermissionDenied(LoadResString(RSFTPFSPermissionDenied));
}

void TPxFTPBaseFileSystem::ErrFileNotFound() {
  throw EPxFileSystemFileNotFound(LoadResString(RSFTPFSPermissionDenied));
}

void TPxFTPBaseFileSystem::ErrNotADir() {
  throw EPxFileSystemNotADir(LoadResString(RSFTPFSPermissionDenied));
}

void TPxFTPBaseFileSystem::ErrNotAFile() {
  throw EPxFileSystemNotAFile(LoadResString(RSFTPFSPermissionDenied));
}

void TPxFTPBaseFileSystem::ErrCantRemoveDir() {
  throw EPxFileSystemCannotRemoveDir(LoadResString(RSFTPFSPermissionDenied));
}

}  // namespace Praxo
