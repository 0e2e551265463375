// Maps a port of 127.0.0.1 to a target host and port, over TCP and (with --udp) UDP as well,
// or (with --ftp) as an FTP proxy that relays the data connections too.
//   portmap [--udp | --ftp] [--verbose] TARGET-HOST TARGET-PORT [PORT]
// (port 0 or none: the system picks one; the port is printed). With --verbose each connection
// and the byte counts relayed are reported on standard error (never the bytes themselves: they
// may carry passwords).
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/PxExampleServe.h"
#include "Protocols/services/PxMappedFTP.h"
#include "Protocols/services/PxMappedPortTCP.h"
#include "Protocols/services/PxMappedPortUDP.h"
#include "core/PxSocketHandle.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  bool udp = false;
  bool ftp = false;
  bool verbose = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--udp") == 0) {
      udp = true;
    } else if (std::strcmp(argv[i], "--ftp") == 0) {
      ftp = true;
    } else if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (argv[i][0] != '-') {
      args.emplace_back(argv[i]);
    } else {
      args.clear();
      break;
    }
  }
  if (args.size() < 2 || args.size() > 3 || (udp && ftp)) {
    std::fprintf(stderr,
                 "usage: portmap [--udp | --ftp] [--verbose] TARGET-HOST TARGET-PORT [PORT]\n");
    return 2;
  }
  const auto targetPort = static_cast<std::uint16_t>(std::atoi(args[1].c_str()));
  const auto port = static_cast<std::uint16_t>(args.size() == 3 ? std::atoi(args[2].c_str()) : 0);

  std::unique_ptr<TPxMappedPortTCP> mapper =
      ftp ? std::make_unique<TPxMappedFTP>() : std::make_unique<TPxMappedPortTCP>();
  TPxMappedPortTCP& tcp = *mapper;
  tcp.SetMappedHost(args[0]);
  tcp.SetMappedPort(targetPort);
  std::atomic<unsigned long long> toTarget{0};
  std::atomic<unsigned long long> fromTarget{0};
  if (verbose) {
    tcp.OnOutboundConnect = [](TPxContext* context) {
      std::fprintf(stderr, "portmap: %s port %u connected\n", context->Binding()->PeerIP().c_str(),
                   static_cast<unsigned>(context->Binding()->PeerPort()));
    };
    // Counting the bytes takes them through memory instead of splicing them.
    tcp.OnExecute = [&](TPxContext* context) {
      toTarget += static_cast<TPxMappedPortContext*>(context)->NetData().size();
    };
    tcp.OnOutboundData = [&](TPxContext* context) {
      fromTarget += static_cast<TPxMappedPortContext*>(context)->NetData().size();
    };
    tcp.OnDisconnect = [&](TPxContext*) {
      std::fprintf(stderr, "portmap: closed; %llu bytes to the target, %llu from it so far\n",
                   toTarget.load(), fromTarget.load());
    };
  }
  tcp.SetDefaultPort(port);
  tcp.Bindings().Add().SetIP("127.0.0.1");
  TPxMappedPortUDP datagrams;
  try {
    tcp.SetActive(true);
    if (udp) {
      datagrams.SetMappedHost(args[0]);
      datagrams.SetMappedPort(targetPort);
      datagrams.SetDefaultPort(tcp.Bindings()[0].Port());
      datagrams.Bindings().Add().SetIP("127.0.0.1");
      datagrams.SetActive(true);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "portmap: %s\n", e.what());
    return 1;
  }
  PxExample::PrintPortAndWaitForStop(tcp.Bindings()[0].Port());
  datagrams.SetActive(false);
  tcp.SetActive(false);
  return 0;
}
