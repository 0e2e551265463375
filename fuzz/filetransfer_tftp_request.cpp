// TFTP read and write requests from the network: any datagram is read into a request or refused
// with a TFTP exception (the ERROR answer), never anything else.
#include "FuzzCommon.h"
#include "Protocols/filetransfer/PxTrivialFTPServer.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const TPxBytes packet(data, data + size);
  try {
    TPxTFTPRequest request = TPxTrivialFTPServer::ParseRequest(packet, {"192.0.2.1", 1069});
    PraxoFuzz::Check(request.Opcode == 1 || request.Opcode == 2, "opcode");
    PraxoFuzz::Check(request.BlockSize >= 8 && request.BlockSize <= 65464, "block size");
    PraxoFuzz::Check(request.TransferSize >= -1, "transfer size");
    PraxoFuzz::Check(request.FileName.size() < size, "file name longer than the datagram");
    PraxoFuzz::Check(request.Opcode == 2 || request.TransferSize <= 0, "tsize of a read");
  } catch (const EPxTFTPException&) {
  }
  return 0;
}
