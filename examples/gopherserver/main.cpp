// A Gopher server for the folders and files beneath a root folder, on 127.0.0.1:
//   gopherserver ROOT [PORT]   (port 0 or none: the system picks one; it is printed)
// A selector names a path beneath ROOT: folders are answered as menus (folders as type 1,
// text files as type 0, other files as type 9), files with their bytes. A selector with a ".."
// or hidden part, or whose real path (links resolved) lies outside ROOT, gets an error item:
// nothing outside the root is ever listed or sent.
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
#include "Protocols/services/PxGopher.h"
#include "Protocols/services/PxGopherServer.h"
#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxStreams.h"

namespace {

using namespace Praxo;
namespace fs = std::filesystem;

/// The real path the selector names inside the real root, or empty when it names none there.
fs::path PathInRoot(const fs::path& root, std::string_view selector) {
  std::string relative;
  for (std::size_t from = 0; from <= selector.size();) {
    const std::size_t to = std::min(selector.find('/', from), selector.size());
    const std::string_view part = selector.substr(from, to - from);
    if (!part.empty()) {
      if (part.front() == '.' || part.find('\\') != std::string_view::npos) return {};
      relative += (relative.empty() ? "" : "/") + std::string(part);
    }
    from = to + 1;
  }
  std::error_code error;
  const fs::path real = fs::canonical(root / relative, error);
  if (error) return {};
  const std::string rootText = root.string();
  const std::string realText = real.string();
  if (realText != rootText && realText.compare(0, rootText.size() + 1, rootText + "/") != 0)
    return {};
  return real;
}

bool IsText(const fs::path& file) {
  static const char* const texts[] = {".txt", ".md", ".text", ".csv", ""};
  const std::string extension = file.extension().string();
  return std::find(std::begin(texts), std::end(texts), extension) != std::end(texts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: gopherserver ROOT [PORT]\n");
    return 2;
  }
  std::error_code error;
  const fs::path root = fs::canonical(argv[1], error);
  if (error || !fs::is_directory(root)) {
    std::fprintf(stderr, "gopherserver: %s is not a folder\n", argv[1]);
    return 1;
  }
  const auto port = static_cast<std::uint16_t>(argc == 3 ? std::atoi(argv[2]) : 0);
  TPxGopherServer server;
  server.OnRequest = [&server, &root](TPxContext* context, const std::string& request) {
    TPxIOHandler& io = *context->Connection()->IOHandler();
    const std::string selector = request.substr(0, request.find('\t'));
    const std::string host = "127.0.0.1";
    const std::uint16_t here = server.Bindings()[0].Port();
    const fs::path path = PathInRoot(root, selector);
    std::error_code failed;
    if (!path.empty() && fs::is_directory(path, failed)) {
      std::vector<fs::directory_entry> entries;
      for (const fs::directory_entry& entry : fs::directory_iterator(path, failed))
        if (entry.path().filename().string().front() != '.') entries.push_back(entry);
      std::sort(entries.begin(), entries.end());
      const std::string base = fs::relative(path, root).string();
      for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::string item = "/" + (base == "." ? name : base + "/" + name);
        if (PathInRoot(root, item).empty()) continue;  // a link that leads out of the root
        const char type = entry.is_directory(failed) ? '1' : IsText(entry.path()) ? '0' : '9';
        try {
          server.SendDirectoryEntry(context, type, name, item, host, here);
        } catch (const EPxGopherInvalidField&) {
          // A name with a TAB or a line break cannot be a menu item: it is left out.
        }
      }
      io.Write(".\r\n");
    } else if (!path.empty() && fs::is_regular_file(path, failed)) {
      TFileStream file(path.string(), fmOpenRead);
      io.Write(file);
    } else {
      io.Write("3Not found\t\terror.host\t1\r\n.\r\n");
    }
  };
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetPort(port);
  server.SetDefaultPort(port);
  return PxExample::Serve(server, "gopherserver");
}
