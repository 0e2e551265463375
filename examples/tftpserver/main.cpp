// A TFTP server for the files beneath a root folder, on 127.0.0.1:
//   tftpserver ROOT [PORT] [--writable]   (port 0 or none: the system picks one; it is printed)
// Requests resolve beneath ROOT only ("/" starts at it, ".." never leaves it, links out of it
// and anything but a regular file are refused). Writes are refused unless --writable is given.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/PxExampleServe.h"
#include "Protocols/filetransfer/PxTrivialFTPServer.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: tftpserver ROOT [PORT] [--writable]\n");
    return 2;
  }
  bool writable = false;
  int port = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--writable") == 0)
      writable = true;
    else
      port = std::atoi(argv[i]);
  }
  TPxTrivialFTPServer server;
  try {
    server.SetRootFolder(argv[1]);
    server.SetThreadedEvent(true);
    server.SetDefaultPort(static_cast<std::uint16_t>(port));
    TPxSocketHandle& binding = server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetPort(static_cast<std::uint16_t>(port));
    if (!writable) {
      server.OnWriteFile = [](TPxTrivialFTPServer*, std::string&, const TPeerInfo&, bool& grant,
                              TStream*&, bool&) { grant = false; };
    }
    server.OnTransferComplete = [](TPxTrivialFTPServer*, bool success, const TPeerInfo& peer,
                                   TStream*&, bool write) {
      std::fprintf(stderr, "tftpserver: %s for %s:%u %s\n", write ? "write" : "read",
                   peer.PeerIP.c_str(), static_cast<unsigned>(peer.PeerPort),
                   success ? "done" : "failed");
    };
    server.SetActive(true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tftpserver: %s\n", e.what());
    return 1;
  }
  PxExample::PrintPortAndWaitForStop(server.Bindings()[0].Port());
  server.SetActive(false);
  return 0;
}
