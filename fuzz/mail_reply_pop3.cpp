// A POP3 reply from a peer: its lines (split at LF, a CR before it dropped) read into a reply,
// and the input as an extended response code. Reading never raises and always gives one of the
// status words; a reply written out and read again gives the same code, text and extended code;
// the reply's error carries them; the setter takes only the five codes.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxReplyPOP3.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);

  const TStrings lines = PraxoFuzz::SplitLines(input);
  TPxReplyPOP3 reply;
  reply.SetFormattedReply(lines);
  if (lines.Count() > 0) {
    PraxoFuzz::Check(reply.Code() == "+OK" || reply.Code() == "-ERR" || reply.Code() == "+",
                     "a reply without a status word", input);
    PraxoFuzz::Check(reply.EnhancedCode().empty() || reply.Code() == "-ERR",
                     "an extended code outside a refusal", input);
    TPxReplyPOP3 again;
    again.SetFormattedReply(reply.FormattedReply());
    bool same = again.Code() == reply.Code() && again.EnhancedCode() == reply.EnhancedCode() &&
                again.Text().Count() == reply.Text().Count();
    for (int i = 0; same && i < reply.Text().Count(); ++i) same = again.Text()[i] == reply.Text()[i];
    PraxoFuzz::Check(same, "a written reply reads back otherwise", input);
    try {
      reply.RaiseReplyError();
    } catch (const EPxReplyPOP3Error& e) {
      PraxoFuzz::Check(e.ErrorCode() == reply.Code() && e.EnhancedCode() == reply.EnhancedCode(),
                       "the error does not carry the reply", input);
    }
  }

  try {
    reply.SetEnhancedCode(input);
    const std::string& code = reply.EnhancedCode();
    PraxoFuzz::Check(input.empty() || PxReplyPOP3::IsValidEnhancedCode(code, true),
                     "the setter took a code that is not one of the five", input);
  } catch (const EPxPOP3ReplyInvalidEnhancedCode&) {
  }
  return 0;
}
