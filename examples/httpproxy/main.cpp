// A forwarding HTTP proxy on 127.0.0.1: plain requests with absolute URLs and CONNECT tunnels.
//   httpproxy [--streaming] [PORT]   (port 0 or none: the system picks one; the port is printed)
// Without --streaming each body is read whole before it is passed on; with it, bodies are
// copied straight through.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/PxExampleServe.h"
#include "Protocols/http/PxHTTPProxyServer.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  TPxHTTPProxyServer proxy;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--streaming") == 0) {
      proxy.SetDefaultTransferMode(TPxHTTPProxyTransferMode::tmStreaming);
    } else if (argv[i][0] != '-') {
      port = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr, "usage: httpproxy [--streaming] [PORT]\n");
      return 2;
    }
  }
  proxy.SetDefaultPort(static_cast<std::uint16_t>(port));
  proxy.Bindings().Add().SetIP("127.0.0.1");
  return PxExample::Serve(proxy, "httpproxy");
}
