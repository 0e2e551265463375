// What a Telnet server sends, read by the client's negotiation reader fed in pieces whose
// lengths the input chooses: a sub-negotiation never holds more than its bound, and the data
// bytes are the same however the input is cut.
#include "FuzzCommon.h"
#include "Protocols/services/PxTelnet.h"

using namespace Praxo;
using namespace Praxo::PxTelnet;

namespace {

struct TCollect : TPxTelnetReader::THandler {
  TPxBytes Data_;
  std::size_t Options = 0;
  std::size_t Subs = 0;
  void Data(TPxBytes& data) override { Data_.insert(Data_.end(), data.begin(), data.end()); }
  void Option(std::uint8_t, std::uint8_t) override { ++Options; }
  void SubNegotiation(std::uint8_t, const TPxBytes& data) override {
    ++Subs;
    PraxoFuzz::Check(data.size() <= MaxSubNegotiation, "a sub-negotiation beyond its bound");
  }
  void TelnetSeen() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > PraxoFuzz::MaxInput) return 0;
  const std::size_t step = data[0] % 17 + 1;
  ++data;
  --size;
  TPxTelnetReader whole, pieces;
  TCollect a, b;
  whole.Feed(data, size, a);
  for (std::size_t i = 0; i < size; i += step) pieces.Feed(data + i, std::min(step, size - i), b);
  PraxoFuzz::Check(a.Data_ == b.Data_, "the data depends on how the input is cut");
  PraxoFuzz::Check(a.Options == b.Options && a.Subs == b.Subs,
                   "the commands depend on how the input is cut");
  return 0;
}
