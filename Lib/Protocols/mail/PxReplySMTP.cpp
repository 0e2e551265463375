#include "Protocols/mail/PxReplySMTP.h"

#include <charconv>

#include "Protocols/mail/PxResourceStringsMail.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace {

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

/// The first word: up to the first blank, or the whole text.
std::string_view FirstWord(std::string_view text) {
  return text.substr(0, text.find(' '));
}

/// The number of a part; 0 for a part that is not a number or does not fit. With leadingDigits
/// the digits it begins with count (the class part, whose first character is a digit).
std::uint32_t PartNumber(std::string_view text, bool leadingDigits = false) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && (leadingDigits || end == text.data() + text.size()) ? value : 0;
}

/// The three parts of a word split at its first two ".".
struct TCodeParts {
  std::string_view Class, Subject, Detail;
};
TCodeParts SplitCode(std::string_view word) {
  TCodeParts parts;
  const std::size_t first = word.find('.');
  parts.Class = word.substr(0, first);
  if (first == std::string_view::npos) return parts;
  std::string_view rest = word.substr(first + 1);
  const std::size_t second = rest.find('.');
  parts.Subject = rest.substr(0, second);
  if (second != std::string_view::npos) parts.Detail = rest.substr(second + 1);
  return parts;
}

bool IsReplyCode(std::string_view line) {
  return line.size() >= 3 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' &&
         line[1] <= '9' && line[2] >= '0' && line[2] <= '9' &&
         (line.size() == 3 || line[3] == ' ' || line[3] == '-');
}

}  // namespace

// ---- TPxSMTPEnhancedCode ---------------------------------------------------------------------

bool TPxSMTPEnhancedCode::IsValidReplyCode(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) return true;
  const TCodeParts parts = SplitCode(FirstWord(text));
  return !parts.Class.empty() &&
         (parts.Class[0] == '2' || parts.Class[0] == '4' || parts.Class[0] == '5') &&
         AllDigits(parts.Subject) && AllDigits(parts.Detail);
}

void TPxSMTPEnhancedCode::SetStatusClass(std::uint32_t value) {
  if (value != 2 && value != 4 && value != 5)
    throw EPxSMTPReplyInvalidClass(LoadResString(PxResourceStringsMail::RSSMTPReplyInvalidClass));
  FStatusClass = value;
}

void TPxSMTPEnhancedCode::SetAvailable(bool value) noexcept {
  if (value == FAvailable) return;
  FAvailable = value;
  if (!value) {
    FStatusClass = 2;
    FSubject = 0;
    FDetails = 0;
  }
}

std::string TPxSMTPEnhancedCode::ReplyAsStr() const {
  if (!FAvailable) return {};
  return std::to_string(FStatusClass).substr(0, 1) + "." + std::to_string(FSubject).substr(0, 3) +
         "." + std::to_string(FDetails).substr(0, 3);
}

void TPxSMTPEnhancedCode::SetReplyAsStr(std::string_view text) {
  if (!IsValidReplyCode(text))
    throw EPxSMTPReplyInvalidReplyString(
        LoadResString(PxResourceStringsMail::RSSMTPReplyInvalidReplyStr));
  const std::string_view word = FirstWord(Trimmed(text));
  if (word.empty()) {
    SetAvailable(false);
    return;
  }
  const TCodeParts parts = SplitCode(word);
  // Stored as given: a class such as "25" is kept, and ReplyAsStr shows its first digit; a
  // class part with more after its digits ("5x") counts by its digits, one too long for a
  // number by its first digit, never as class 0.
  FStatusClass = PartNumber(parts.Class, true);
  if (FStatusClass == 0) FStatusClass = static_cast<std::uint32_t>(parts.Class[0] - '0');  // too long
  FSubject = PartNumber(parts.Subject);
  FDetails = PartNumber(parts.Detail);
  FAvailable = true;
}

void TPxSMTPEnhancedCode::AssignTo(TPersistent& dest) const {
  if (auto* code = dynamic_cast<TPxSMTPEnhancedCode*>(&dest)) {
    if (code == this) return;
    // Through the checking setter: a stored class outside 2, 4 and 5 raises here.
    if (FAvailable) code->SetStatusClass(FStatusClass);
    code->FSubject = FSubject;
    code->FDetails = FDetails;
    code->SetAvailable(FAvailable);
    if (!FAvailable) code->FStatusClass = 2;
    return;
  }
  TPersistent::AssignTo(dest);
}

// ---- TPxReplySMTP ----------------------------------------------------------------------------

void TPxReplySMTP::SetEnhReply(int numericCode, std::string_view enhancedCode,
                               std::string_view text) {
  SetReply(numericCode, text);
  FEnhancedCode.SetReplyAsStr(enhancedCode);
}

void TPxReplySMTP::Assign(const TPxReply& source) {
  TPxReplyRFC::Assign(source);
  // The value as it stands: a reply copied from what a peer sent never raises.
  if (const auto* smtp = dynamic_cast<const TPxReplySMTP*>(&source); smtp && smtp != this)
    FEnhancedCode = smtp->FEnhancedCode;
}

void TPxReplySMTP::SetFormattedReply(const TStrings& lines) {
  Clear();
  FEnhancedCode.SetAvailable(false);
  if (lines.Count() == 0) return;
  // "250-..." and "250 ..." both give 250; a first line that begins with no reply code gives
  // none (the caller's check then refuses the reply).
  const std::string& first = lines[0];
  if (IsReplyCode(first)) SetCode(std::string_view(first).substr(0, 3));
  for (int i = 0; i < lines.Count(); ++i) {
    std::string_view text = lines[i];
    if (!FCode.empty() && IsReplyCode(text) && text.compare(0, 3, FCode) == 0)
      text = text.size() > 4 ? text.substr(4) : std::string_view();
    // A text that begins with a blank has no code in front (its first word would be empty).
    if ((text.empty() || text[0] != ' ') && TPxSMTPEnhancedCode::IsValidReplyCode(text)) {
      const std::size_t blank = text.find(' ');
      const std::string_view word = text.substr(0, blank);
      text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
      FEnhancedCode.SetReplyAsStr(word);
    }
    FText.Add(text);
  }
}

void TPxReplySMTP::GetFormattedReply(TStrings& lines) const {
  if (NumericCode() < 1) {
    lines.Assign(FText);
    return;
  }
  const std::string enhanced = FEnhancedCode.Available() ? FEnhancedCode.ReplyAsStr() : "";
  if (FText.Count() == 0) {
    lines.Add(enhanced.empty() ? FCode : FCode + " " + enhanced);
    return;
  }
  const std::string prefix = enhanced.empty() ? "" : enhanced + " ";
  for (int i = 0; i < FText.Count(); ++i) {
    const bool last = i == FText.Count() - 1;
    lines.Add(FCode + (last ? " " : "-") + prefix + FText[i]);
  }
}

void TPxReplySMTP::RaiseReplyError() const {
  std::string text;
  for (int i = 0; i < FText.Count(); ++i) text += FText[i] + "\r\n";
  throw EPxSMTPReplyError(NumericCode(), FEnhancedCode, std::move(text));
}

}  // namespace Praxo
