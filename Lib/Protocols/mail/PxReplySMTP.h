// SMTP replies: three-digit RFC replies whose lines may carry an RFC 3463 enhanced status code
// (class.subject.detail) right after the reply code; the value type of that code, the reply
// class both sides of SMTP use, the collection of default replies and the refusal's exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/PxReplyRFC.h"
#include "rtl/PxClasses.h"
#include "system/PxException.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxSMTPReply, EPxException);
/// "Invalid Reply String.": an enhanced code text that is not class.subject.detail.
PX_DECLARE_EXCEPTION(EPxSMTPReplyInvalidReplyString, EPxSMTPReply);
/// "Invalid Reply Class.": a class other than 2, 4 or 5.
PX_DECLARE_EXCEPTION(EPxSMTPReplyInvalidClass, EPxSMTPReply);

/// An RFC 3463 enhanced status code. While Available is false the numbers are 2, 0 and 0.
class TPxSMTPEnhancedCode : public TPersistent {
 public:
  TPxSMTPEnhancedCode() = default;

  /// Whether the text's first word is class.subject.detail: a class beginning with 2, 4 or 5 and
  /// two non-empty runs of digits. A text empty once blanks and control characters are trimmed
  /// is valid too (it stands for no code).
  static bool IsValidReplyCode(std::string_view text);

  std::uint32_t StatusClass() const noexcept { return FStatusClass; }
  /// Raises EPxSMTPReplyInvalidClass unless the value is 2, 4 or 5.
  void SetStatusClass(std::uint32_t value);
  std::uint32_t Subject() const noexcept { return FSubject; }
  void SetSubject(std::uint32_t value) noexcept { FSubject = value; }
  std::uint32_t Details() const noexcept { return FDetails; }
  void SetDetails(std::uint32_t value) noexcept { FDetails = value; }
  bool Available() const noexcept { return FAvailable; }
  /// Setting false resets the numbers to 2, 0 and 0.
  void SetAvailable(bool value) noexcept;

  /// "class.subject.detail" (one digit of the class, at most three of the others); empty while
  /// not available.
  std::string ReplyAsStr() const;
  /// Parses the text's first word; an empty one makes the code not available. Raises
  /// EPxSMTPReplyInvalidReplyString for a text IsValidReplyCode refuses.
  void SetReplyAsStr(std::string_view text);

  std::string ClassName() const override { return "TPxSMTPEnhancedCode"; }

 protected:
  void AssignTo(TPersistent& dest) const override;

 private:
  std::uint32_t FStatusClass = 2;
  std::uint32_t FSubject = 0;
  std::uint32_t FDetails = 0;
  bool FAvailable = false;
};

/// A refused SMTP reply: the numeric code (ErrorCode), the text and the enhanced code.
class EPxSMTPReplyError : public EPxReplyRFCError {
 public:
  EPxSMTPReplyError(int errorCode, const TPxSMTPEnhancedCode& enhancedCode, std::string text)
      : EPxReplyRFCError(errorCode, std::move(text)), FEnhancedCode(enhancedCode) {}
  const char* ClassName() const noexcept override { return "EPxSMTPReplyError"; }
  const TPxSMTPEnhancedCode& EnhancedCode() const noexcept { return FEnhancedCode; }

 private:
  TPxSMTPEnhancedCode FEnhancedCode;
};

class TPxReplySMTP : public TPxReplyRFC {
 public:
  explicit TPxReplySMTP(TPxReplies* collection = nullptr, const TPxReplies* replyTexts = nullptr)
      : TPxReplyRFC(collection, replyTexts) {}

  TPxSMTPEnhancedCode& EnhancedCode() noexcept { return FEnhancedCode; }
  const TPxSMTPEnhancedCode& EnhancedCode() const noexcept { return FEnhancedCode; }
  /// Copies the value (the reply keeps its own).
  void SetEnhancedCode(const TPxSMTPEnhancedCode& value) { FEnhancedCode.Assign(value); }

  /// SetReply, then the enhanced code from its text (an empty text: none; an invalid one raises
  /// EPxSMTPReplyInvalidReplyString).
  void SetEnhReply(int numericCode, std::string_view enhancedCode, std::string_view text);

  /// From another SMTP reply also its enhanced code (copied as it stands, unchecked).
  void Assign(const TPxReply& source) override;
  /// Reads code, text and enhanced code from the wire lines. The enhanced code starts as not
  /// available and takes the code of the last line that carries one; peer text never raises.
  void SetFormattedReply(const TStrings& lines) override;
  /// EPxSMTPReplyError with the numeric code, the enhanced code and the text.
  [[noreturn]] void RaiseReplyError() const override;

 protected:
  /// Every line "code-" or, for the last, "code ", then the enhanced code and a blank when one
  /// is available, then the text; without text lines the bare code (and enhanced code).
  void GetFormattedReply(TStrings& lines) const override;

 private:
  TPxSMTPEnhancedCode FEnhancedCode;
};

/// The default SMTP replies by code.
class TPxRepliesSMTP : public TPxRepliesRFC {
 public:
  TPxRepliesSMTP() : TPxRepliesRFC(PxReplyClass<TPxReplySMTP>()) {}
};

}  // namespace Praxo
