// IMAP4 replies (RFC 3501): one complete response, its untagged data lines and its final line
// (a tagged completion "C41 OK ...", an untagged status "* OK ...", a continuation "+ ..." or a
// bare status word). The code is the response word, not a number, and the tag of the final line
// is kept beside it. The reply class of the IMAP4 client and of the IMAP4 server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/PxReply.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

/// A malformed IMAP4 response, or a command result turned into an exception (the server's
/// completion text as message).
PX_DECLARE_EXCEPTION(EPxReplyIMAP4Error, EPxReplyError);

/// The connection state of an IMAP4 session (RFC 3501 3): of the IMAP4 client and of the IMAP4
/// server's peer context.
enum class TPxIMAP4ConnectionState {
  csAny,
  csNonAuthenticated,
  csAuthenticated,
  csSelected,
  csUnexpectedlyDisconnected
};

namespace PxReplyIMAP4 {

/// The IMAP4 response words, in this order (index 0 to 5). Every test of whether a word is a
/// response word uses this table.
inline constexpr std::string_view VALID_TAGGEDREPLIES[] = {"OK", "NO", "BAD", "PREAUTH", "BYE", "+"};

/// The index in VALID_TAGGEDREPLIES of the word (exact case), or -1.
int TaggedReplyIndex(std::string_view word) noexcept;

}  // namespace PxReplyIMAP4

class TPxReplyIMAP4 : public TPxReply {
 public:
  explicit TPxReplyIMAP4(TPxReplies* collection = nullptr, const TPxReplies* replyTexts = nullptr);

  /// The tag of the final line ("C41"); "*" when the final line was untagged; empty when it
  /// began with the response word itself. Also set by ParseRequest.
  const std::string& SequenceNumber() const noexcept { return FSequenceNumber; }
  void SetSequenceNumber(std::string_view value) { FSequenceNumber = value; }

  /// The text of a tagged completion line, then every data line that
  /// RemoveUnsolicitedResponses set aside.
  TStrings& Extra() noexcept { return FExtra; }
  const TStrings& Extra() const noexcept { return FExtra; }

  /// Reads one complete response: every line but the last is a data line ("* " and its text,
  /// appended to Text), the last is the final line. A malformed response raises
  /// EPxReplyIMAP4Error (the reply is left cleared and partly filled).
  void SetFormattedReply(const TStrings& lines) override;
  /// One of VALID_TAGGEDREPLIES without regard to case, or a code empty once trimmed.
  bool CheckIfCodeIsValid(std::string_view code) const override;
  /// EPxReplyIMAP4Error whose message is Extra's lines joined with line breaks.
  [[noreturn]] void RaiseReplyError() const override;
  void Clear() override;
  /// From another IMAP4 reply: code, text, tag and Extra.
  void Assign(const TPxReply& source) override;

  /// Moves every data line of Text whose response word is not one of the expected words to the
  /// end of Extra; empty lines are dropped. With no expected word every line moves.
  void RemoveUnsolicitedResponses(const std::vector<std::string>& expected);
  /// Whether the response word of a data line is one of the expected words (exact case): its
  /// first word, or the second when the first is a message number ("12 FETCH (UID 7)").
  static bool DoesLineHaveExpectedResponse(std::string_view line,
                                           const std::vector<std::string>& expected);
  /// A tag of this library's form: "C" followed by one or more decimal digits.
  static bool IsItAValidSequenceNumber(std::string_view value) noexcept;
  /// Takes the tag of a command line (the text before its first space, or the whole line) into
  /// SequenceNumber; whether it is of this library's form.
  bool ParseRequest(std::string_view requestLine);
  /// Raises EPxReplyIMAP4Error with the description, followed by ", offending line: " and the
  /// line when the line is not empty.
  [[noreturn]] static void DoReplyError(std::string_view description,
                                        std::string_view offendingLine = {});

 protected:
  /// An IMAP4 reply writes no wire text this way: the server writes its reply lines itself.
  void GetFormattedReply(TStrings& lines) const override;

 private:
  std::string FSequenceNumber;
  TStrings FExtra;
};

/// Collections of IMAP4 replies.
class TPxRepliesIMAP4 : public TPxReplies {
 public:
  TPxRepliesIMAP4() : TPxReplies(PxReplyClass<TPxReplyIMAP4>()) {}
};

}  // namespace Praxo
