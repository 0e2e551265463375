// A file system for the FTP server over one folder of the local disk: every path the server hands
// on resolves beneath that root with openat2's RESOLVE_BENEATH (a symbolic link that stays inside
// is followed, one that leaves is refused), only regular files are opened, the root itself is
// never removed or renamed, and anonymous users write only when AnonymousWrite is set. Names
// reach the disk as the bytes the client sent: the session's text encoding turns them back.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "Protocols/filetransfer/PxFTPBaseFileSystem.h"
#include "Protocols/filetransfer/PxFTPListOutput.h"
#include "Protocols/ftp/PxFTPCommon.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxTextEncoding.h"

namespace PraxoExample {

using namespace Praxo;

// Answers FTP file commands by turning the client's path into a descriptor, opened from one root
// descriptor, and working on that instead of on a full path. Commands that rename, remove or
// create a directory entry get the containing folder and a last name from Parent; those that read
// or write contents get a stream from OpenRegular. Commands that change anything call CheckWrite
// before they touch the disk. A failed system call that ends a command goes through Fail, which
// turns errno into an exception. The object holds only the root descriptor and the AnonymousWrite
// flag; whatever belongs to a session arrives through the context.
class TRootedFileSystem : public TPxFTPBaseFileSystem {
 public:
  /// Raises EPxFileSystemException when the root cannot be opened as a folder.
  explicit TRootedFileSystem(const std::string& root) {
    // O_PATH is enough for a starting point of look-ups and needs no read permission on the
    // folder. The descriptor keeps naming this same folder even if it is renamed later.
    FRoot = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (FRoot < 0)
      throw EPxFileSystemException("Cannot open the root folder: " +
                                   std::string(std::strerror(errno)));
  }
  ~TRootedFileSystem() override { ::close(FRoot); }

  /// Whether anonymous users may change anything (off by default).
  bool AnonymousWrite = false;

  void ChangeDir(TPxFTPServerContextBase* aContext, std::string& vDirectory) override {
    // Opening is the whole check: a missing path or a non-folder throws, and the descriptor closes
    // at once. The directory text is left as it came.
    TFd fd(Open(aContext, vDirectory, O_PATH | O_DIRECTORY));
  }

  void GetFileSize(TPxFTPServerContextBase* aContext, const std::string& aFilename,
                   std::int64_t& vFileSize) override {
    struct stat info = RegularFile(aContext, aFilename);
    vFileSize = info.st_size;
  }

  void GetFileDate(TPxFTPServerContextBase* aContext, const std::string& aFilename,
                   TDateTime& vFileDate) override {
    struct stat info = RegularFile(aContext, aFilename);
    // A TDateTime counts days, so the milliseconds are divided by 86400000: 500000000 ns become
    // 500 ms, about 0.0000058 of a day. The integer division drops anything finer than a
    // millisecond.
    vFileDate = UnixToDateTime(info.st_mtim.tv_sec, false) +
                static_cast<double>(info.st_mtim.tv_nsec / 1000000) / 86400000.0;
  }

  void ListDirectory(TPxFTPServerContextBase* aContext, const std::string& aPath,
                     TPxFTPListOutput& aDirectoryListing, const std::string& aCmd,
                     const std::string& aSwitches) override {
    // Trailing slashes go so that the text after the last slash is the name: "/docs/" becomes
    // "/docs", while "/" alone stays.
    std::string path = aPath;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // O_PATH allows fstat on whatever the path names without opening it for reading. A link within
    // the root is followed, so the status is its target's.
    TFd fd(Open(aContext, path, O_PATH));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) Fail(errno);
    const IPxTextEncoding encoding = SessionEncoding(aContext);
    if (!S_ISDIR(info.st_mode) || aCmd == "MLST") {
      // A file lists itself; MLST describes the path itself.
      const std::size_t slash = path.find_last_of('/');
      const std::string bytes = Relative(aContext, path);
      TPxFTPListOutputItem& item = *aDirectoryListing.Add();
      TOwnerNames names;
      Describe(item, info, aContext, "", names);
      item.SetFileName(aCmd == "MLST"               ? path
                       : slash == std::string::npos ? path
                                                    : path.substr(slash + 1));
      (void)bytes;
      return;
    }
    // An O_PATH descriptor cannot be read, so "." is opened through it. That lists the very folder
    // examined above, even if its path has been renamed meanwhile.
    const int dirFd = ::openat(fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) Fail(errno);
    DIR* dir = ::fdopendir(dirFd);
    // After success the DIR owns dirFd and closedir closes it; only on failure does the descriptor
    // have to be closed here.
    if (dir == nullptr) {
      ::close(dirFd);
      Fail(errno);
    }
    // Switches such as "-la" bring in "." and ".."; MLSD leaves them out whatever the switches
    // say.
    const bool dots = aSwitches.find('a') != std::string::npos && aCmd != "MLSD";
    TOwnerNames names;
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if ((name == "." || name == "..") && !dots) continue;
      struct stat entryInfo {};
      // A link is described as itself, not as what it points to. An entry that vanished since
      // readdir is skipped rather than failing the whole listing.
      if (::fstatat(dirFd, name.c_str(), &entryInfo, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string target;
      if (S_ISLNK(entryInfo.st_mode)) {
        char buffer[4096];
        // readlinkat writes no terminating zero, so the text is built from the returned length; on
        // failure the target stays empty.
        const ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer, sizeof buffer);
        if (n > 0) target.assign(buffer, static_cast<std::size_t>(n));
      }
      TPxFTPListOutputItem& item = *aDirectoryListing.Add();
      Describe(
          item, entryInfo, aContext,
          encoding->GetString(reinterpret_cast<const std::uint8_t*>(target.data()), target.size()),
          names);
      // Decoding with the session's encoding mirrors the GetBytes call in Relative, so a listed
      // name sent back by the client can reach the same entry.
      item.SetFileName(
          encoding->GetString(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    }
    ::closedir(dir);
  }

  void RenameFile(TPxFTPServerContextBase* aContext, const std::string& aRenameToFile) override {
    CheckWrite(aContext);
    // Both folders are opened before anything changes, so a bad source or target path leaves the
    // disk as it was.
    auto [fromDir, fromLeaf] = Parent(aContext, aContext->RNFR());
    auto [toDir, toLeaf] = Parent(aContext, aRenameToFile);
    // The last names are not followed: a link is renamed itself, and an existing target file is
    // replaced in one step.
    if (::renameat(fromDir.Get(), fromLeaf.c_str(), toDir.Get(), toLeaf.c_str()) != 0) Fail(errno);
  }

  void DeleteFile(TPxFTPServerContextBase* aContext, const std::string& aPathName) override {
    CheckWrite(aContext);
    auto [dir, leaf] = Parent(aContext, aPathName);
    // With flags 0 unlinkat removes no folders. Linux reports EISDIR for one, which is turned into
    // POSIX's EPERM; a link is removed itself, not its target.
    if (::unlinkat(dir.Get(), leaf.c_str(), 0) != 0) Fail(errno == EISDIR ? EPERM : errno);
  }

  void RetrieveFile(TPxFTPServerContextBase* aContext, const std::string& aFileName,
                    std::unique_ptr<TStream>& vStream) override {
    vStream = OpenRegular(aContext, aFileName, O_RDONLY, false);
  }

  void StoreFile(TPxFTPServerContextBase* aContext, const std::string& aFileName, bool aAppend,
                 std::unique_ptr<TStream>& vStream) override {
    CheckWrite(aContext);
    // O_TRUNC is not used because the length to keep depends on RESTPos: 0 empties the file, 1000
    // keeps its first 1000 bytes. vStream is set last, so it is unchanged if resizing throws.
    std::unique_ptr<TStream> stream = OpenRegular(aContext, aFileName, O_WRONLY | O_CREAT, true);
    // A new upload replaces the file; a restarted one keeps what came before its offset.
    if (!aAppend) stream->SetSize(aContext->RESTPos());
    vStream = std::move(stream);
  }

  void MakeDirectory(TPxFTPServerContextBase* aContext, std::string& vDirectory) override {
    CheckWrite(aContext);
    auto [dir, leaf] = Parent(aContext, vDirectory);
    // The process's umask still narrows 0755. A name that already exists fails with EEXIST, which
    // Fail reports as the general exception.
    if (::mkdirat(dir.Get(), leaf.c_str(), 0755) != 0) Fail(errno);
  }

  void RemoveDirectory(TPxFTPServerContextBase* aContext, std::string& vDirectory) override {
    CheckWrite(aContext);
    auto [dir, leaf] = Parent(aContext, vDirectory);
    // AT_REMOVEDIR makes this an rmdir: a folder with entries gives ENOTEMPTY and a file gives
    // ENOTDIR, and Fail has a separate exception for each.
    if (::unlinkat(dir.Get(), leaf.c_str(), AT_REMOVEDIR) != 0) Fail(errno);
  }

  void SetModifiedFileDate(TPxFTPServerContextBase* aContext, const std::string& aFileName,
                           TDateTime& vDateTime) override {
    CheckWrite(aContext);
    TFd fd(Open(aContext, aFileName, O_PATH));
    // The difference is in days, so 1.5 days after the epoch gives 129600 seconds.
    const double seconds = (vDateTime - UnixToDateTime(0, true)) * 86400.0;
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time alone; tv_sec is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    // The whole seconds are cut off first and the rest becomes nanoseconds: 10.25 gives 10 and
    // 250000000.
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>((seconds - static_cast<double>(times[1].tv_sec)) * 1e9);
    // The descriptor names what was resolved beneath the root; its /proc link reaches it.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.Get());
    // Flags must stay 0 here: AT_SYMLINK_NOFOLLOW would aim at the /proc link instead of the file
    // behind it.
    if (::utimensat(AT_FDCWD, self.c_str(), times, 0) != 0) Fail(errno);
  }

  void GetCRCCalcStream(TPxFTPServerContextBase* aContext, const std::string& aFileName,
                        std::unique_ptr<TStream>& vStream) override {
    vStream = OpenRegular(aContext, aFileName, O_RDONLY, false);
  }

  void CombineFiles(TPxFTPServerContextBase* aContext, const std::string& aTargetFileName,
                    TStrings& aParts) override {
    CheckWrite(aContext);
    // O_APPEND puts the parts, in list order, behind whatever the target already holds.
    std::unique_ptr<TStream> target =
        OpenRegular(aContext, aTargetFileName, O_WRONLY | O_CREAT | O_APPEND, true);
    for (int i = 0; i < aParts.Count(); ++i) {
      std::unique_ptr<TStream> part = OpenRegular(aContext, aParts[i], O_RDONLY, false);
      target->CopyFrom(*part, 0);
    }
    // Parts are removed only after all of them have been copied, so an exception during copying
    // leaves every part on disk.
    for (int i = 0; i < aParts.Count(); ++i) {
      auto [dir, leaf] = Parent(aContext, aParts[i]);
      ::unlinkat(dir.Get(), leaf.c_str(), 0);
    }
  }

 private:
  // Sole owner of a descriptor, with -1 meaning none. It closes on scope exit, which matters
  // because Fail leaves methods by throwing.
  class TFd {
   public:
    explicit TFd(int fd) : FFd(fd) {}
    // The source is set to -1 so that only one object closes the descriptor; Parent needs the move
    // to return its pair.
    TFd(TFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    ~TFd() {
      if (FFd >= 0) ::close(FFd);
    }
    int Get() const { return FFd; }
    // Gives the descriptor up without closing it, for a caller that passes it to a new owner.
    int Release() { return std::exchange(FFd, -1); }

   private:
    int FFd;
  };

  static IPxTextEncoding SessionEncoding(TPxFTPServerContextBase* aContext) {
    IPxTextEncoding encoding;
    if (TPxTCPConnection* connection = aContext->Connection())
      if (TPxIOHandler* io = connection->IOHandler()) encoding = io->DefStringEncoding();
    // Without a connection, a handler or an encoding set on it, the 8-bit encoding is used, the
    // same fallback as in Relative.
    return encoding ? encoding : PraxoTextEncoding_8Bit();
  }

  /// The names of owners and groups, looked up once per listing: a folder's entries mostly share
  /// a few, and each look-up may read the system's whole user or group database.
  class TOwnerNames {
   public:
    std::string User(uid_t uid) {
      auto found = FUsers.find(uid);
      if (found != FUsers.end()) return found->second;
      char buffer[1024];
      passwd pw{};
      passwd* result = nullptr;
      // A zero return with a null result means there is no such user. That and any error fall back
      // to the number, so an unknown 1000 shows as "1000". The fallback is cached too, and the
      // name is copied because pw_name points into the local buffer.
      std::string name = ::getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result
                             ? pw.pw_name
                             : std::to_string(uid);
      return FUsers.emplace(uid, std::move(name)).first->second;
    }
    std::string Group(gid_t gid) {
      auto found = FGroups.find(gid);
      if (found != FGroups.end()) return found->second;
      char buffer[1024];
      group gr{};
      group* result = nullptr;
      std::string name = ::getgrgid_r(gid, &gr, buffer, sizeof buffer, &result) == 0 && result
                             ? gr.gr_name
                             : std::to_string(gid);
      return FGroups.emplace(gid, std::move(name)).first->second;
    }

   private:
    // Users and groups need separate maps, since user 100 and group 100 are unrelated.
    std::unordered_map<uid_t, std::string> FUsers;
    std::unordered_map<gid_t, std::string> FGroups;
  };

  /// A listing entry from what stat said (names of owner and group where the system has them).
  void Describe(TPxFTPListOutputItem& item, const struct stat& info,
                TPxFTPServerContextBase* aContext, const std::string& target,
                TOwnerNames& names) const {
    using T = TPxDirItemType;
    if (S_ISDIR(info.st_mode))
      item.SetItemType(T::ditDirectory);
    else if (S_ISLNK(info.st_mode))
      item.SetItemType(T::ditSymbolicLink);
    else if (S_ISFIFO(info.st_mode))
      item.SetItemType(T::ditFIFO);
    else if (S_ISCHR(info.st_mode))
      item.SetItemType(T::ditCharDev);
    else if (S_ISBLK(info.st_mode))
      item.SetItemType(T::ditBlockDev);
    else if (S_ISSOCK(info.st_mode))
      item.SetItemType(T::ditSocket);
    else
      item.SetItemType(T::ditFile);
    item.LinkedItemName = target;
    item.SetSize(info.st_size);
    item.SetModifiedDateGMT(UnixToDateTime(info.st_mtim.tv_sec, true));
    item.SetModifiedDate(UnixToDateTime(info.st_mtim.tv_sec, false));
    item.LinkCount = static_cast<std::int32_t>(info.st_nlink);
    // st_blocks counts units of 512 bytes, so halving gives KiB: 8 becomes 4.
    item.NumberBlocks = static_cast<std::int32_t>(info.st_blocks / 2);
    item.Inode = static_cast<std::int32_t>(info.st_ino);
    // "<device>g<inode>" in hexadecimal, written without a format run for every entry.
    char unique[40];
    // A 64-bit number has at most 16 hex digits, so 16 + 1 + 16 = 33 characters fit in the 40 and
    // to_chars cannot run out of room. Device 2049 and inode 255 give "801gff".
    char* end = std::to_chars(unique, unique + 16, static_cast<std::uint64_t>(info.st_dev), 16).ptr;
    *end++ = 'g';
    end = std::to_chars(end, unique + sizeof unique, static_cast<std::uint64_t>(info.st_ino), 16).ptr;
    item.UniqueID.assign(unique, end);
    item.OwnerName = names.User(info.st_uid);
    item.GroupName = names.Group(info.st_gid);
    // The mask drops the file type bits. The text is then cut into threes for owner, group and
    // others: "rwxr-x---" gives "rwx", "r-x" and "---".
    const std::string perms = PxFTPCommon::ModeBitsToPermString(info.st_mode & 07777);
    item.UnixOwnerPermissions = perms.substr(0, 3);
    item.UnixGroupPermissions = perms.substr(3, 3);
    item.UnixOtherPermissions = perms.substr(6, 3);
    // This is the reverse of the test in CheckWrite; change both together, or listings will
    // promise what commands refuse. Mode bits are not consulted, so the disk may still refuse an
    // advertised action.
    const bool write =
        !(aContext->UserType() == TPxFTPUserType::utAnonymousUser && !AnonymousWrite);
    if (item.ItemType() == T::ditDirectory)
      item.MLISTPermissions = write ? "flcdmpe" : "fle";
    else
      item.MLISTPermissions = write ? "adfrw" : "r";
  }

  // Callers pass errno by value, so later library calls cannot alter the case chosen. EXDEV comes
  // from openat2 for a path leaving the root, but also from renameat between two mounted file
  // systems, so such a rename is reported as permission denied.
  [[noreturn]] static void Fail(int error) {
    const std::string text = std::strerror(error);
    switch (error) {
      case ENOENT:
        throw EPxFileSystemFileNotFound(text);
      case ENOTDIR:
        throw EPxFileSystemNotADir(text);
      case ENOTEMPTY:
        throw EPxFileSystemCannotRemoveDir(text);
      case EXDEV:
      case ELOOP:
        // A name or link that leads out of the root: as if there were nothing.
        throw EPxFileSystemPermissionDenied(std::strerror(EACCES));
      default:
        throw EPxFileSystemException(text);
    }
  }

  // Limits anonymous users only; for others the permissions of the server process decide. Callers
  // test no result, so they rely on ErrPermissionDenied not returning.
  void CheckWrite(TPxFTPServerContextBase* aContext) const {
    if (aContext->UserType() == TPxFTPUserType::utAnonymousUser && !AnonymousWrite)
      ErrPermissionDenied();
  }

  /// The path relative to the root, as the bytes the client sent ("." for the root itself).
  static std::string Relative(TPxFTPServerContextBase* aContext, const std::string& aPath) {
    // The path reaches the kernel as a C string, which would end at an embedded zero and name
    // something other than the text given.
    if (aPath.find('\0') != std::string::npos) Fail(EINVAL);
    IPxTextEncoding encoding;
    if (TPxTCPConnection* connection = aContext->Connection())
      if (TPxIOHandler* io = connection->IOHandler()) encoding = io->DefStringEncoding();
    if (!encoding) encoding = PraxoTextEncoding_8Bit();
    const TPxBytes bytes = encoding->GetBytes(aPath);
    std::string path(bytes.begin(), bytes.end());
    // Leading slashes must go because RESOLVE_BENEATH refuses absolute paths: "/a/b/" becomes
    // "a/b", and "" or "///" becomes ".". Any ".." parts stay, for Parent and the kernel to judge.
    std::size_t start = path.find_first_not_of('/');
    path = start == std::string::npos ? std::string(".") : path.substr(start);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }

  int Open(TPxFTPServerContextBase* aContext, const std::string& aPath, std::uint64_t flags,
           std::uint64_t mode = 0) const {
    return OpenRelative(Relative(aContext, aPath), flags, mode);
  }

  int OpenRelative(const std::string& path, std::uint64_t flags, std::uint64_t mode = 0) const {
    open_how how{};
    // openat2, unlike open, rejects flags that do not go together: O_NOCTTY beside O_PATH, or a
    // mode without O_CREAT, would fail with EINVAL.
    how.flags = flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, FRoot, path.c_str(), &how, sizeof how);
    if (fd < 0) Fail(errno);
    return static_cast<int>(fd);
  }

  /// The folder holding the path (opened beneath the root) and the path's last name. The root
  /// has no parent here: it cannot be removed, renamed or replaced.
  std::pair<TFd, std::string> Parent(TPxFTPServerContextBase* aContext,
                                     const std::string& aPath) const {
    const std::string path = Relative(aContext, aPath);
    // Refuses the root and plain climbs out of it early. A ".." further in, as in "a/../b", is
    // left to the kernel, which resolves "a/.." beneath the root.
    if (path == "." || path == ".." || path.rfind("../", 0) == 0) Fail(EACCES);
    const std::size_t slash = path.rfind('/');
    // "a/b/c" splits into "a/b" and "c"; a bare "c" lies in ".".
    const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // "docs/.." would name the root through its last part, so dot names are refused here too.
    if (leaf == "." || leaf == "..") Fail(EACCES);
    // The last name holds no slash and is not resolved here, so the caller's call acts on that
    // entry of this folder, which need not exist yet.
    return {TFd(OpenRelative(dir, O_PATH | O_DIRECTORY)), std::move(leaf)};
  }

  struct stat RegularFile(TPxFTPServerContextBase* aContext, const std::string& aPath) const {
    // O_PATH gets the status without really opening the file, so a FIFO cannot block and no read
    // permission is needed.
    TFd fd(Open(aContext, aPath, O_PATH));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) Fail(errno);
    if (!S_ISREG(info.st_mode)) ErrNotAFile();
    return info;
  }

  /// A regular file opened without blocking on what it is (a FIFO, a device) and refused unless
  /// it is a regular file.
  std::unique_ptr<TStream> OpenRegular(TPxFTPServerContextBase* aContext, const std::string& aPath,
                                       int flags, bool write) const {
    // The mode 0644, narrowed by the umask, counts only when O_CREAT makes a new file.
    TFd fd(Open(aContext, aPath, static_cast<std::uint64_t>(flags | O_NONBLOCK), write ? 0644 : 0));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) Fail(errno);
    if (!S_ISREG(info.st_mode)) ErrNotAFile();
    const int current = ::fcntl(fd.Get(), F_GETFL);
    // Non-blocking mode was wanted only for the open. Starting from the current flags keeps
    // O_APPEND, on which CombineFiles depends.
    if (current >= 0) ::fcntl(fd.Get(), F_SETFL, current & ~O_NONBLOCK);
    // The stream takes over the descriptor; Release keeps fd from closing it on return.
    return std::make_unique<TOwnedHandleStream>(fd.Release());
  }

  // Set once in the constructor and closed in the destructor; every openat2 look-up starts from
  // it.
  int FRoot = -1;
};

}  // namespace PraxoExample
