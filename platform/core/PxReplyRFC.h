// RFC-style replies: a three-digit code; "code-text" lines continue a reply, "code text" ends it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/PxReply.h"

namespace Praxo {

/// A refused reply: its numeric code and its text (the message).
class EPxReplyRFCError : public EPxReplyError {
 public:
  explicit EPxReplyRFCError(std::string text) : EPxReplyError(std::move(text)) {}
  EPxReplyRFCError(int errorCode, std::string text)
      : EPxReplyError(std::move(text)), FErrorCode(errorCode) {}
  const char* ClassName() const noexcept override { return "EPxReplyRFCError"; }
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode = 0;
};

/// A TLS-related reply the client cannot go on with.
PX_DECLARE_EXCEPTION(EPxSSLProtocolReplyError, EPxReplyRFCError);

class TPxReplyRFC : public TPxReply {
 public:
  explicit TPxReplyRFC(TPxReplies* collection = nullptr, const TPxReplies* replyTexts = nullptr);

  /// Code from the first line; text from the fifth character of each line (a line that does not
  /// begin with the code, as some multi-line replies have, is kept whole).
  void SetFormattedReply(const TStrings& lines) override;
  /// A line ends the reply when it begins with three digits not followed by "-".
  bool IsEndMarker(std::string_view line) const override;
  /// Empty or three digits.
  bool CheckIfCodeIsValid(std::string_view code) const override;
  /// EPxReplyRFCError with the numeric code and the text.
  [[noreturn]] void RaiseReplyError() const override;

 protected:
  /// "code-text" for all lines but the last, "code text" for the last.
  void GetFormattedReply(TStrings& lines) const override;
};

class TPxRepliesRFC : public TPxReplies {
 public:
  explicit TPxRepliesRFC(TPxReplyClass replyClass = PxReplyClass<TPxReplyRFC>())
      : TPxReplies(std::move(replyClass)) {}
};

}  // namespace Praxo
