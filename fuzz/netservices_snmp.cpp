// SNMP messages from the network: responses and traps decoded from any datagram, the BER items
// of it walked one by one, and what was decoded encoded again.
#include "FuzzCommon.h"
#include "Protocols/netservices/PxASN1Util.h"
#include "Protocols/netservices/PxSNMP.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  TPxBytes datagram(data, data + size);

  // A binding that cannot be read raises the SNMP error; what was read before it is kept.
  TSNMPInfo reply;
  try {
    reply.DecodeBuf(datagram);
  } catch (const EPxSNMPError&) {
  }
  // A binding takes at least four bytes of the datagram.
  PraxoFuzz::Check(static_cast<std::size_t>(reply.ValueCount()) <= size / 4, "bindings");
  PraxoFuzz::Check(reply.MIBOID.Count() == reply.MIBValue.Count(), "names and values");
  TSNMPInfo again;
  again.DecodeBuf(reply.EncodeBuf());  // what was read encodes into what reads

  TSNMPInfo trap;
  trap.Buffer = datagram;
  try {
    trap.DecodeTrap();
  } catch (const EPxSNMPError&) {
  }
  PraxoFuzz::Check(static_cast<std::size_t>(trap.ValueCount()) <= size / 4, "trap bindings");
  trap.EncodeTrap();

  // Item by item: every read moves on or ends the walk, and never leaves the buffer.
  std::size_t pos = 0;
  int tag = 0;
  for (std::size_t steps = 0; pos < size; ++steps) {
    PraxoFuzz::Check(steps <= size, "walk makes no progress");
    std::size_t before = pos;
    PxASN1Util::BerReadItem(pos, datagram, tag);
    PraxoFuzz::Check(pos <= size, "position past the end");
    if (pos == before) break;
  }
  return 0;
}
