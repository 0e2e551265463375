#include "Protocols/mail/PxReplyPOP3.h"

#include "Protocols/mail/PxResourceStringsMail.h"
#include "rtl/PxConvert.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace PxReplyPOP3 {

std::size_t FindCodeTextDelim(std::string_view line) noexcept {
  const std::size_t start = !line.empty() && line[0] == '-' ? 1 : 0;
  const std::size_t delim = line.find_first_of(" -", start);
  return delim == std::string_view::npos ? line.size() : delim;
}

int ExtractTextPosArray(std::string_view line) noexcept {
  const std::string_view word = line.substr(0, FindCodeTextDelim(line));
  for (std::size_t i = 0; i < std::size(VALID_POP3_STR); ++i)
    if (SameText(word, VALID_POP3_STR[i])) return static_cast<int>(i);
  return -1;
}

bool IsValidEnhancedCode(std::string_view text, bool strict) noexcept {
  const std::string_view trimmed = TrimView(text);
  if (trimmed.empty()) return true;
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  const std::string_view inner = text.substr(1, text.find(']') - 1);
  for (std::string_view code : VALID_ENH_CODES) {
    if (strict ? inner == code : StartsText(inner, code)) return true;
  }
  return false;
}

}  // namespace PxReplyPOP3

using namespace PxReplyPOP3;

TPxReplyPOP3::TPxReplyPOP3(TPxReplies* collection, const TPxReplies* replyTexts)
    : TPxReply(collection, replyTexts) {
  FCode = ST_OK;
}

void TPxReplyPOP3::SetEnhancedCode(std::string_view value) {
  if (value.empty()) {
    FEnhancedCode.clear();
    return;
  }
  std::string code = UpperCase(value);
  if (code.front() != '[') code.insert(code.begin(), '[');
  if (code.back() != ']') code.push_back(']');
  if (!IsValidEnhancedCode(code, true))
    throw EPxPOP3ReplyInvalidEnhancedCode(
        LoadResString(PxResourceStringsMail::RSPOP3InvalidEnhancedCode) + std::string(value));
  FEnhancedCode = std::move(code);
}

void TPxReplyPOP3::Assign(const TPxReply& source) {
  if (const auto* pop3 = dynamic_cast<const TPxReplyPOP3*>(&source)) {
    if (pop3 == this) return;
    FCode = pop3->FCode;
    FEnhancedCode = pop3->FEnhancedCode;
    FText.Assign(pop3->FText);
    return;
  }
  TPxReply::Assign(source);
}

bool TPxReplyPOP3::CheckIfCodeIsValid(std::string_view code) const {
  if (TrimView(code).empty()) return true;
  for (std::string_view word : VALID_POP3_STR)
    if (SameText(code, word)) return true;
  return false;
}

void TPxReplyPOP3::Clear() {
  TPxReply::Clear();
  FEnhancedCode.clear();
}

void TPxReplyPOP3::SetFormattedReply(const TStrings& lines) {
  Clear();
  if (lines.Count() == 0) return;
  // The status word of the first line decides; a reply that does not begin with one is taken
  // as a refusal, also when a later line carries one.
  const int index = ExtractTextPosArray(lines[0]);
  FCode = index >= 0 ? VALID_POP3_STR[index] : ST_ERR;
  for (int i = 0; i < lines.Count(); ++i) {
    std::string_view line = lines[i];
    const std::size_t delim = FindCodeTextDelim(line);
    std::string_view text = delim < line.size() ? line.substr(delim + 1) : std::string_view();
    // A text that begins with a blank has no code in front (its first word would be empty), so
    // a reply read and written again stays the same.
    if (FCode == ST_ERR && (text.empty() || text[0] != ' ')) {
      const std::size_t blank = text.find(' ');
      const std::string_view word = text.substr(0, blank);
      // Only a bracketed word is a code: an empty text (or one of control characters) leaves
      // the code an earlier line gave, so a reply written and read again stays the same.
      if (!TrimView(word).empty() && IsValidEnhancedCode(word, false)) {
        FEnhancedCode = std::string(word);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
      }
    }
    FText.Add(std::string(text));
  }
}

bool TPxReplyPOP3::IsEndMarker(std::string_view line) const {
  const std::size_t delim = FindCodeTextDelim(line);
  return delim >= line.size() || line[delim] != '-';
}

void TPxReplyPOP3::GetFormattedReply(TStrings& lines) const {
  if (TrimView(FCode).empty()) {
    lines.Assign(FText);
    return;
  }
  const std::string enhanced =
      FCode == ST_ERR && !FEnhancedCode.empty() ? FEnhancedCode + " " : std::string();
  if (FText.Count() == 0) {
    // The extended code goes out also without a text, so the peer still reads it.
    lines.Add(enhanced.empty() ? FCode : FCode + " " + FEnhancedCode);
    return;
  }
  for (int i = 0; i < FText.Count(); ++i) {
    const bool last = i == FText.Count() - 1;
    lines.Add(FCode + (last ? " " : "-") + enhanced + FText[i]);
  }
}

void TPxReplyPOP3::RaiseReplyError() const {
  throw EPxReplyPOP3Error(FCode, TextAsString(), FEnhancedCode);
}

}  // namespace Praxo
