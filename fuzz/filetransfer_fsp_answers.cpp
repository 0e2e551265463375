// FSP answers from the network: any datagram read as a packet, and its data read as a directory
// block, as directory protection and as a version answer; each reading stays within its bytes.
#include "FuzzCommon.h"
#include "Protocols/filetransfer/PxFSP.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const TPxBytes bytes(data, data + size);
  TPxFSPPacket packet;
  packet.ReadPacket(bytes, size);
  if (packet.Valid) {
    PraxoFuzz::Check(packet.Data.size() + packet.ExtraData.size() + 12 == size, "packet parts");
    PraxoFuzz::Check(packet.Data.size() == packet.DataLen, "data length");
  }
  TPxFSPListItems items;
  items.ParseEntries(bytes, size);
  PraxoFuzz::Check(static_cast<std::size_t>(items.Count()) * 12 <= size + 12, "entries per byte");
  for (int i = 0; i < items.Count(); ++i)
    // A byte that is no UTF-8 becomes U+FFFD (three bytes).
    PraxoFuzz::Check(items.Items(i)->FileName.size() < 3 * size, "name longer than its bytes");
  const std::size_t half = size / 2;
  TPxFSPDirInfo info;
  TPxFSP::ParseDirInfo(TPxBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half)),
                       TPxBytes(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end()),
                       info);
  PraxoFuzz::Check(info.ReadMe.size() <= half * 3, "readme longer than its bytes");
  TPxFSP fsp;
  TPxFSPPacket answer;
  answer.Data.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half));
  answer.ExtraData.assign(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end());
  fsp.ParseVersion(answer);
  return 0;
}
