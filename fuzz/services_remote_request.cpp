// A rexec or rsh request as a client sends it, read by the server's request reader in pieces
// whose lengths the input chooses: no field is longer than its bound, the port is a real port
// number or refused, and the fields are the same however the input is cut.
#include "FuzzCommon.h"
#include "Protocols/services/PxRemoteCMDServer.h"

using namespace Praxo;
using namespace Praxo::PxRemoteCMDServer;

namespace {

struct TOutcome {
  int Fields = 0;
  bool Refused = false;
  std::string Text[4];
};

TOutcome Read(const std::uint8_t* data, std::size_t size, std::size_t step) {
  TPxRemoteCMDRequestReader reader(512);
  TOutcome outcome;
  std::size_t at = 0;
  while (at < size && reader.FieldCount() < 4) {
    std::size_t consumed = 0;
    const std::size_t piece = std::min(step, size - at);
    const auto result = reader.Feed(data + at, piece, consumed);
    PraxoFuzz::Check(consumed <= piece, "consumed more than it was given");
    at += consumed;
    if (result == TPxRemoteCMDRequestReader::TResult::Refused) {
      outcome.Refused = true;
      break;
    }
    if (reader.FieldCount() >= 1) {
      const int port = reader.Port();
      PraxoFuzz::Check(port >= -1 && port <= 65535, "a port out of range");
    }
  }
  outcome.Fields = reader.FieldCount();
  for (int i = 0; i < outcome.Fields; ++i) outcome.Text[i] = reader.Field(i);
  PraxoFuzz::Check(outcome.Fields < 1 || outcome.Text[0].size() <= 5, "a port field too long");
  PraxoFuzz::Check(outcome.Fields < 2 || outcome.Text[1].size() <= MaxIdentityLength,
                   "an identity field too long");
  PraxoFuzz::Check(outcome.Fields < 4 || outcome.Text[3].size() <= 512, "a command too long");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > PraxoFuzz::MaxInput) return 0;
  const std::size_t step = data[0] % 13 + 1;
  const TOutcome whole = Read(data + 1, size - 1, size);
  const TOutcome pieces = Read(data + 1, size - 1, step);
  PraxoFuzz::Check(whole.Fields == pieces.Fields && whole.Refused == pieces.Refused,
                   "the outcome depends on how the input is cut");
  for (int i = 0; i < whole.Fields; ++i)
    PraxoFuzz::Check(whole.Text[i] == pieces.Text[i], "a field depends on how the input is cut");
  return 0;
}
