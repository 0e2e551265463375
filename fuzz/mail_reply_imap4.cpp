// An IMAP4 response from a peer: its lines (split at LF, a CR before it dropped) read into a
// reply. Reading raises only EPxReplyIMAP4Error; a response read gives a response word as code,
// a tag that is empty, "*" or of the library's form, one data line in Text per non-empty data
// line (one more for an untagged final line) and the completion text in Extra; setting aside
// unsolicited lines loses no non-empty line.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxReplyIMAP4.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);

  const TStrings lines = PraxoFuzz::SplitLines(input);
  TPxReplyIMAP4 reply;
  try {
    reply.SetFormattedReply(lines);
  } catch (const EPxReplyIMAP4Error&) {
    return 0;
  }
  PraxoFuzz::Check(PxReplyIMAP4::TaggedReplyIndex(reply.Code()) >= 0, "a code that is no response word",
                   input);
  const std::string& tag = reply.SequenceNumber();
  PraxoFuzz::Check(tag.empty() || tag == "*" || TPxReplyIMAP4::IsItAValidSequenceNumber(tag),
                   "a tag of another form", input);
  int dataLines = 0;
  for (int i = 0; i + 1 < lines.Count(); ++i)
    if (!lines[i].empty()) ++dataLines;
  const bool tagged = TPxReplyIMAP4::IsItAValidSequenceNumber(tag);
  PraxoFuzz::Check(reply.Text().Count() == dataLines + (tagged ? 0 : 1), "data lines lost or gained",
                   input);
  PraxoFuzz::Check(reply.Extra().Count() == (tagged ? 1 : 0), "completion text misplaced", input);

  int kept = 0;
  for (int i = 0; i < reply.Text().Count(); ++i)
    if (!reply.Text()[i].empty()) ++kept;
  const int before = reply.Extra().Count();
  reply.RemoveUnsolicitedResponses({"FETCH", "EXISTS"});
  PraxoFuzz::Check(reply.Text().Count() + reply.Extra().Count() - before == kept,
                   "a set-aside line lost", input);
  for (int i = 0; i < reply.Text().Count(); ++i)
    PraxoFuzz::Check(TPxReplyIMAP4::DoesLineHaveExpectedResponse(reply.Text()[i], {"FETCH", "EXISTS"}),
                     "an unexpected line kept", input);
  return 0;
}
