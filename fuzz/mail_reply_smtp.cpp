// An SMTP reply from a peer: its lines (split at LF, a CR before it dropped) read into a reply,
// and the input as an enhanced status code text. Reading never raises; an enhanced code read is
// always class.subject.detail; a reply with a code written out and read again gives the same
// code, text and enhanced code (unless a text line reads as a code itself); and the reply's
// error carries them.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxReplySMTP.h"

using namespace Praxo;

namespace {

bool Same(TPxReplySMTP& a, TPxReplySMTP& b) {
  if (a.Code() != b.Code() || a.Text().Count() != b.Text().Count()) return false;
  for (int i = 0; i < a.Text().Count(); ++i)
    if (a.Text()[i] != b.Text()[i]) return false;
  return a.EnhancedCode().ReplyAsStr() == b.EnhancedCode().ReplyAsStr();
}

void CheckCode(const TPxSMTPEnhancedCode& code, std::string_view input) {
  if (!code.Available()) {
    PraxoFuzz::Check(code.ReplyAsStr().empty() && code.StatusClass() == 2 &&
                         code.Subject() == 0 && code.Details() == 0,
                     "a code not available keeps numbers", input);
    return;
  }
  const std::string text = code.ReplyAsStr();
  PraxoFuzz::Check(!text.empty() && TPxSMTPEnhancedCode::IsValidReplyCode(text) &&
                       text.find(' ') == std::string::npos,
                   "an enhanced code that is no class.subject.detail", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);

  const TStrings lines = PraxoFuzz::SplitLines(input);
  TPxReplySMTP reply;
  reply.SetFormattedReply(lines);
  CheckCode(reply.EnhancedCode(), input);
  if (reply.NumericCode() > 0) {
    // A text line that itself reads as a code (the rest of a line that carried two) is taken as
    // one when read again: only replies without such text must read back the same.
    bool codeLikeText = false;
    for (int i = 0; i < reply.Text().Count(); ++i) {
      const std::string& text = reply.Text()[i];
      codeLikeText = codeLikeText || (!text.empty() && text[0] != ' ' &&
                                      TPxSMTPEnhancedCode::IsValidReplyCode(text));
    }
    TPxReplySMTP again;
    again.SetFormattedReply(reply.FormattedReply());
    PraxoFuzz::Check(codeLikeText || Same(reply, again), "a written reply reads back otherwise",
                     input);
    try {
      reply.RaiseReplyError();
    } catch (const EPxSMTPReplyError& e) {
      PraxoFuzz::Check(e.ErrorCode() == reply.NumericCode() &&
                           e.EnhancedCode().ReplyAsStr() == reply.EnhancedCode().ReplyAsStr(),
                       "the error does not carry the reply", input);
    }
  }

  TPxSMTPEnhancedCode code;
  if (TPxSMTPEnhancedCode::IsValidReplyCode(input)) {
    code.SetReplyAsStr(input);
    CheckCode(code, input);
  } else {
    try {
      code.SetReplyAsStr(input);
      PraxoFuzz::Fail("an invalid code text was taken", input);
    } catch (const EPxSMTPReplyInvalidReplyString&) {
    }
  }
  return 0;
}
