// A small file server: serves the files below a document root over HTTP on 127.0.0.1.
//   httpserver ROOT [PORT]     (port 0 or none: the system picks one; the port is printed)
// A request path is decoded, its "." and ".." segments are resolved without ever climbing above
// the root, and the real path of the file found must still lie inside the real root, so no
// request (encoded dots, backslashes, links) reaches a file outside it. A path with no link below
// the root is its own real path, so only paths through a link are resolved in full.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

/// The file a request path names inside the root, or empty when it names none there.
std::string FileInRoot(const std::filesystem::path& root, const std::string& document) {
  if (document.empty() || document[0] != '/' || document.find('\\') != std::string::npos ||
      document.find('\0') != std::string::npos)
    return {};
  std::vector<std::string_view> parts;
  for (std::size_t from = 1; from <= document.size();) {
    std::size_t to = std::min(document.find('/', from), document.size());
    const std::string_view part(document.data() + from, to - from);
    if (part == "..") {
      if (parts.empty()) return {};  // above the root
      parts.pop_back();
    } else if (part != "." && !part.empty()) {
      parts.push_back(part);
    }
    from = to + 1;
  }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: httpserver ROOT [PORT]\n");
    return 2;
  }
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(argv[1], error);
  if (error) {
    std::fprintf(stderr, "httpserver: %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  TPxHTTPServer server;
  server.SetKeepAlive(true);
  server.SetServerSoftware("Praxo httpserver");
  server.OnCommandGet = [&root](TPxContext* context, TPxHTTPRequestInfo* request,
                                TPxHTTPResponseInfo* response) {
    const std::string file = FileInRoot(root, request->Document());
    if (file.empty()) {
      response->SetResponseNo(404);
      return;
    }
    response->SetContentDisposition("inline");
    response->SmartServeFile(context, request, file);
  };
  server.SetDefaultPort(static_cast<std::uint16_t>(argc == 3 ? std::atoi(argv[2]) : 0));
  server.Bindings().Add().SetIP("127.0.0.1");
  return PxExample::Serve(server, "httpserver");
}
