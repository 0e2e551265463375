// The news server's range lookup on any range or message identifier text a client sends
// (XOVER, XHDR, XPAT): a range it takes starts above 0 and ends open (0) or at or after its
// start; one it refuses is answered 420, 501 or 430, and an identifier is looked up, never read
// as a number.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxNNTPServer.h"
#include "core/PxCommandHandlers.h"
#include "core/PxReplyRFC.h"

using namespace Praxo;

namespace {

class Probe : public TPxNNTPServer {
 public:
  using TPxNNTPServer::LookupMessageRange;
  using TPxNNTPServer::LookupMessageRangeOrID;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024) return 0;
  static Probe server;
  server.OnCheckMsgId = [](TPxNNTPContext*, const std::string& id, std::int64_t& number) {
    number = id == "<known@x>" ? 7 : 0;
  };
  const std::string text(PraxoFuzz::AsText(data, size));
  TPxNNTPContext context(nullptr, nullptr, nullptr);
  context.SetCurrentGroup("fuzz.group");
  context.SetCurrentArticle(3);
  for (int form = 0; form < 2; ++form) {
    TPxCommand command(nullptr, &context, std::make_unique<TPxReplyRFC>());
    std::int64_t first = -1, last = -1;
    std::string id;
    const bool taken = form == 0 ? server.LookupMessageRange(command, text, first, last)
                                 : server.LookupMessageRangeOrID(command, text, id, first, last);
    if (taken) {
      PraxoFuzz::Check(first > 0, "a range that starts at 0 or below", text);
      PraxoFuzz::Check(last == 0 || last >= first, "a reversed range taken", text);
      PraxoFuzz::Check(id.empty() || id == "<known@x>", "an identifier not looked up", text);
    } else {
      const std::string& code = command.Reply().Code();
      PraxoFuzz::Check(code == "420" || code == "501" || code == "430", "a refusal without its code",
                       text);
    }
  }
  return 0;
}
