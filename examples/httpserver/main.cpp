// A small file server: serves the files below a document root over HTTP on 127.0.0.1.
//   httpserver ROOT [PORT]     (port 0 or none: the system picks one; the port is printed)
// A request path is decoded, its "." and ".." segments are resolved without ever climbing above
// the root, and the real path of the file found must still lie inside the real root, so no
// request (encoded dots, backslashes, links) reaches a file outside it. A path with no link below
// the root is its own real path: it is opened in one step, the kernel refusing any link on the
// way and any step out of the root (openat2 with RESOLVE_NO_SYMLINKS and RESOLVE_BENEATH). A path
// through a link (or a kernel without openat2) is checked by hand, part by part, and only a path
// through a link is resolved in full.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "../common/PxExampleServe.h"
#include "Protocols/http/PxCustomHTTPServer.h"

namespace {

using namespace Praxo;

/// The real path of root/relative, when it is a regular file (or a directory's index.html)
/// that still lies inside the real root once links are resolved; empty otherwise.
std::string CanonicalInRoot(const std::filesystem::path& root,
                            const std::filesystem::path& relative) {
  std::error_code error;
  std::filesystem::path file = std::filesystem::canonical(root / relative, error);
  if (error) return {};
  if (std::filesystem::is_directory(file, error))
    file = std::filesystem::canonical(file / "index.html", error);
  if (error || !std::filesystem::is_regular_file(file, error)) return {};
  // The real path (links resolved) must still begin with the real root.
  const std::string rootText = root.string() + "/";
  if (file.string().compare(0, rootText.size(), rootText) != 0) return {};
  return file.string();
}

/// The parts of a request path below the root, its "." and ".." segments resolved; false when
/// it is no path inside the root.
bool PartsInRoot(const std::string& document, std::vector<std::string_view>& parts) {
  if (document.empty() || document[0] != '/' || document.find('\\') != std::string::npos ||
      document.find('\0') != std::string::npos)
    return false;
  for (std::size_t from = 1; from <= document.size();) {
    std::size_t to = std::min(document.find('/', from), document.size());
    const std::string_view part(document.data() + from, to - from);
    if (part == "..") {
      if (parts.empty()) return false;  // above the root
      parts.pop_back();
    } else if (part != "." && !part.empty()) {
      parts.push_back(part);
    }
    from = to + 1;
  }
  return true;
}

/// The file a request path names inside the root, or empty when it names none there: each part
/// is looked at in turn.
std::string FileInRoot(const std::filesystem::path& root,
                       const std::vector<std::string_view>& parts) {
  // The root is a real path and no dot segments are left: unless a part below the root is a
  // link, root/parts is the real path of the file, inside the root. Each part is looked at
  // without following links; a link sends the path through the full canonical check.
  std::string file = root.string();
  if (file == "/") file.clear();
  auto throughLink = [&] {
    std::filesystem::path relative;
    for (std::string_view part : parts) relative /= part;
    return CanonicalInRoot(root, relative);
  };
  struct stat status {};
  status.st_mode = S_IFDIR;  // the root itself
  for (std::string_view part : parts) {
    file += '/';
    file += part;
    if (::lstat(file.c_str(), &status) != 0) return {};
    if (S_ISLNK(status.st_mode)) return throughLink();
  }
  if (S_ISDIR(status.st_mode)) {
    file += "/index.html";
    if (::lstat(file.c_str(), &status) != 0) return {};
    if (S_ISLNK(status.st_mode)) return throughLink();
  }
  if (!S_ISREG(status.st_mode)) return {};
  return file;
}

constexpr int OpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int NotThere = -1;   // no such file below the root
constexpr int AskByHand = -2;  // the kernel cannot tell: the path is checked by hand

/// False once the kernel turned openat2 down (too old, or a filter forbids it).
std::atomic<bool> GBeneathWorks{true};

/// Opens relative (no "." or ".." parts) below the root when no step of it is a link and none
/// leaves the root: the descriptor, NotThere, or AskByHand when the kernel cannot tell (a link on
/// the way, a rename meanwhile, no openat2).
int OpenBeneath(int rootHandle, const char* relative) {
  if (!GBeneathWorks.load(std::memory_order_relaxed)) return AskByHand;
  open_how how{};
  how.flags = OpenFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long handle = ::syscall(SYS_openat2, rootHandle, relative, &how, sizeof how);
  if (handle >= 0) return static_cast<int>(handle);
  if (errno == ENOENT || errno == ENOTDIR) return NotThere;
  if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG)
    GBeneathWorks.store(false, std::memory_order_relaxed);
  return AskByHand;
}

/// The served root: its real path and a handle on it.
struct TRoot {
  std::filesystem::path Path;
  int Handle = -1;
};

/// Opens the file a request path names inside the root (a directory's index.html): its
/// descriptor, with its status and name, or -1 when it names no regular file there. A path
/// without links is opened in one step; one through a link goes through the check by hand.
int OpenInRoot(const TRoot& root, const std::string& document, std::string& name,
               struct stat& status) {
  std::vector<std::string_view> parts;
  if (!PartsInRoot(document, parts)) return -1;
  std::string relative;
  for (std::string_view part : parts) {
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  bool known = false;  // status is the handle's
  if (relative.empty()) relative = "index.html";  // the root is a directory
  int handle = OpenBeneath(root.Handle, relative.c_str());
  if (handle >= 0 && !parts.empty()) {
    known = ::fstat(handle, &status) == 0;
    if (known && S_ISDIR(status.st_mode)) {
      ::close(handle);
      known = false;
      relative += "/index.html";
      handle = OpenBeneath(root.Handle, relative.c_str());
    }
  }
  if (handle == NotThere) return -1;
  if (handle == AskByHand) {
    name = FileInRoot(root.Path, parts);
    if (name.empty()) return -1;
    handle = ::open(name.c_str(), OpenFlags);
    if (handle < 0) return -1;
  } else {
    // Without links, the real path (as the check by hand names it).
    name = root.Path.string();
    if (name == "/") name.clear();
    name += '/';
    name += relative;
  }
  if ((!known && ::fstat(handle, &status) != 0) || !S_ISREG(status.st_mode)) {
    ::close(handle);
    return -1;
  }
  return handle;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: httpserver ROOT [PORT]\n");
    return 2;
  }
  std::error_code error;
  TRoot root;
  root.Path = std::filesystem::canonical(argv[1], error);
  if (!error) {
    root.Handle = ::open(root.Path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root.Handle < 0) error.assign(errno, std::generic_category());
  }
  if (error) {
    std::fprintf(stderr, "httpserver: %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  TPxHTTPServer server;
  server.SetKeepAlive(true);
  server.SetServerSoftware("Praxo httpserver");
  server.OnCommandGet = [&root](TPxContext* context, TPxHTTPRequestInfo* request,
                                TPxHTTPResponseInfo* response) {
    std::string file;
    struct stat status {};
    const int handle = OpenInRoot(root, request->Document(), file, status);
    if (handle < 0) {
      response->SetResponseNo(404);
      return;
    }
    response->SetContentDisposition("inline");
    response->SmartServeFile(context, request, file, handle, status);
  };
  server.SetDefaultPort(static_cast<std::uint16_t>(argc == 3 ? std::atoi(argv[2]) : 0));
  server.Bindings().Add().SetIP("127.0.0.1");
  return PxExample::Serve(server, "httpserver");
}
