// TFTP packets a client receives: an OACK read for its options and an ERROR packet read into
// the exception of its code. Each either gives its result or raises its own exceptions.
#include "FuzzCommon.h"
#include "Protocols/filetransfer/PxTrivialFTPBase.h"

using namespace Praxo;
using namespace Praxo::PxTrivialFTPBase;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const TPxBytes packet(data, data + size);
  try {
    int blockSize = ReadOptionAck(packet);
    PraxoFuzz::Check(blockSize == 0 || (blockSize >= 8 && blockSize <= 65464), "block size");
  } catch (const EPxTFTPOptionNegotiationFailed&) {
  } catch (const EConvertError&) {
  }
  std::uint16_t code = 0;
  std::string message;
  ReadErrorPacket(packet, code, message);
  PraxoFuzz::Check(message.size() <= size, "message longer than the packet");
  try {
    RaiseErrorCode(code, message);
  } catch (const EPxTFTPException& e) {
    PraxoFuzz::Check(ErrorCodeOf(e) == (code <= 8 ? code : 0), "code of the raised class");
  }
  return 0;
}
