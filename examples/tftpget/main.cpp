// Fetches a file from a TFTP server with the library's client and prints its size:
//   tftpget HOST PORT FILE [BLOCKSIZE [OUTPUT]]
// With OUTPUT the file is written there (created or emptied; /dev/null discards it), else it is
// kept in memory only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Protocols/filetransfer/PxTrivialFTP.h"
#include "rtl/PxStreams.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: tftpget HOST PORT FILE [BLOCKSIZE [OUTPUT]]\n");
    return 2;
  }
  try {
    TPxTrivialFTP client;
    client.SetHost(argv[1]);
    client.SetPort(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (argc >= 5) client.SetRequestedBlockSize(std::atoi(argv[4]));
    std::int64_t received = 0;
    client.OnWork = [&](TPxBaseComponent*, TPxWorkMode, std::int64_t count) { received = count; };
    if (argc == 6) {
      client.Get(argv[3], std::string(argv[5]));
    } else {
      TMemoryStream data;
      client.Get(argv[3], data);
    }
    std::printf("tftpget: %s: %lld bytes from %s:%u\n", argv[3], static_cast<long long>(received),
                client.PeerIP().c_str(), static_cast<unsigned>(client.PeerPort()));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tftpget: %s\n", e.what());
    return 1;
  }
}
