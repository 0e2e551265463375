// The mapped FTP proxy's PORT parameter and 227 reply readers and the mapped Telnet's target
// line splitter: whatever the text, an address read is a dotted IPv4 text whose comma form reads
// back the same, and the host and port of a target line hold no delimiter.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/services/PxMappedFTP.h"
#include "Protocols/services/PxMappedTelnet.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view text = PraxoFuzz::AsText(data, size);
  std::string host;
  std::uint16_t port = 0;
  for (bool reply : {false, true}) {
    const bool ok = reply ? PxMappedFTP::ParsePasvReply(text, host, port)
                          : PxMappedFTP::ParsePortParams(text, host, port);
    if (!ok) continue;
    const std::string comma = PxMappedFTP::CommaAddress(host, port);
    PraxoFuzz::Check(!comma.empty(), "an address that is not IPv4", host);
    std::string again;
    std::uint16_t againPort = 0;
    PraxoFuzz::Check(PxMappedFTP::ParsePortParams(comma, again, againPort) && again == host &&
                         againPort == port,
                     "the comma form does not read back", comma);
  }
  std::string target;
  std::string targetPort;
  PxMappedTelnet::SplitHostAndPort(text, target, targetPort);
  PraxoFuzz::Check(target.find_first_of("\t :") == std::string::npos, "a delimiter in the host");
  PraxoFuzz::Check(targetPort.find_first_of("\t :") == std::string::npos,
                   "a delimiter in the port");
  PraxoFuzz::Check(target.size() + targetPort.size() <= size, "more than the line");
  return 0;
}
