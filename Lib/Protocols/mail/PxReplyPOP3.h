// POP3 replies: a status word ("+OK", "-ERR" or the continuation "+") and its text, and on a
// negative reply the RFC 2449 extended response code in square brackets ([IN-USE] and its kin).
// The reply class of the POP3 client, the POP3 server and the mapped POP3 relay.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/PxReply.h"
#include "system/PxException.h"

namespace Praxo {

/// A refused POP3 reply: its status word (ErrorCode), its text and its extended response code.
class EPxReplyPOP3Error : public EPxReplyError {
 public:
  EPxReplyPOP3Error(std::string errorCode, std::string text, std::string enhancedCode)
      : EPxReplyError(std::move(text)),
        FErrorCode(std::move(errorCode)),
        FEnhancedCode(std::move(enhancedCode)) {}
  /// The constructor under the name the reply class uses.
  static EPxReplyPOP3Error CreateError(std::string errorCode, std::string text,
                                       std::string enhancedCode) {
    return EPxReplyPOP3Error(std::move(errorCode), std::move(text), std::move(enhancedCode));
  }
  const char* ClassName() const noexcept override { return "EPxReplyPOP3Error"; }
  const std::string& ErrorCode() const noexcept { return FErrorCode; }
  const std::string& EnhancedCode() const noexcept { return FEnhancedCode; }

 private:
  std::string FErrorCode;
  std::string FEnhancedCode;
};

PX_DECLARE_EXCEPTION(EPxPOP3ReplyException, EPxException);
/// "Invalid Enhanced Code: " and the value: not one of VALID_ENH_CODES.
PX_DECLARE_EXCEPTION(EPxPOP3ReplyInvalidEnhancedCode, EPxPOP3ReplyException);

namespace PxReplyPOP3 {

/// The status words, in this order: positive, negative, continuation request.
inline constexpr std::string_view VALID_POP3_STR[] = {"+OK", "-ERR", "+"};
inline constexpr std::string_view ST_OK = VALID_POP3_STR[0];
inline constexpr std::string_view ST_ERR = VALID_POP3_STR[1];
inline constexpr std::string_view ST_SASLCONTINUE = VALID_POP3_STR[2];
/// The extended response codes a reply may carry (RFC 2449, RFC 3206).
inline constexpr std::string_view VALID_ENH_CODES[] = {"IN-USE", "LOGIN-DELAY", "SYS/PERM",
                                                       "SYS/TEMP", "AUTH"};

/// The (0-based) position of the character that ends the status word: past a leading "-", the
/// first blank or "-"; the line's length when it holds neither.
std::size_t FindCodeTextDelim(std::string_view line) noexcept;
/// The index in VALID_POP3_STR of the word before the delimiter (without regard to case), or -1.
int ExtractTextPosArray(std::string_view line) noexcept;
/// Whether the text is an extended response code: empty once trimmed, or "[" inner text "]"
/// where the inner text (up to the first "]") equals one of VALID_ENH_CODES (strict) or begins
/// with one without regard to case (not strict).
bool IsValidEnhancedCode(std::string_view text, bool strict) noexcept;

}  // namespace PxReplyPOP3

class TPxReplyPOP3 : public TPxReply {
 public:
  /// A new reply has the code "+OK".
  explicit TPxReplyPOP3(TPxReplies* collection = nullptr, const TPxReplies* replyTexts = nullptr);

  /// The extended response code with its brackets ("[SYS/TEMP]"), meaningful for "-ERR".
  const std::string& EnhancedCode() const noexcept { return FEnhancedCode; }
  /// An empty value clears it; any other is upper-cased and bracketed and must be one of
  /// VALID_ENH_CODES, else EPxPOP3ReplyInvalidEnhancedCode.
  void SetEnhancedCode(std::string_view value);

  /// From another POP3 reply: code, enhanced code and text.
  void Assign(const TPxReply& source) override;
  /// One of the status words (without regard to case), or a code empty once trimmed.
  bool CheckIfCodeIsValid(std::string_view code) const override;
  /// Reads the lines: the status word of the first line ("-ERR" when it has none), each line's
  /// text after its delimiter, and on "-ERR" an extended response code in front of a text.
  void SetFormattedReply(const TStrings& lines) override;
  /// A line ends the reply unless its status word is followed by "-".
  bool IsEndMarker(std::string_view line) const override;
  /// EPxReplyPOP3Error with the code, the text lines joined and the enhanced code.
  [[noreturn]] void RaiseReplyError() const override;
  void Clear() override;

 protected:
  /// "code-text" for every line but the last, "code text" for the last; on "-ERR" the enhanced
  /// code and a blank before each text.
  void GetFormattedReply(TStrings& lines) const override;

 private:
  std::string FEnhancedCode;
};

/// The default POP3 replies.
class TPxRepliesPOP3 : public TPxReplies {
 public:
  TPxRepliesPOP3() : TPxReplies(PxReplyClass<TPxReplyPOP3>()) {}
  explicit TPxRepliesPOP3(TPxReplyClass replyClass) : TPxReplies(std::move(replyClass)) {}
};

}  // namespace Praxo
