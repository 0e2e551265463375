#include "Protocols/mail/PxReplyIMAP4.h"

#include <cctype>

#include "Protocols/mail/PxResourceStringsMail.h"
#include "rtl/PxConvert.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace PxReplyIMAP4 {

int TaggedReplyIndex(std::string_view word) noexcept {
  for (std::size_t i = 0; i < std::size(VALID_TAGGEDREPLIES); ++i)
    if (word == VALID_TAGGEDREPLIES[i]) return static_cast<int>(i);
  return -1;
}

}  // namespace PxReplyIMAP4

using namespace PxReplyIMAP4;
using namespace PxResourceStringsMail;

namespace {

struct WordAndRest {
  std::string_view Word;
  std::string_view Rest;
};

// The word is the text before the first space, the rest the text after it, both trimmed; a
// line without a space is all word.
WordAndRest SplitWord(std::string_view line) noexcept {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {TrimView(line), {}};
  return {TrimView(line.substr(0, space)), TrimView(line.substr(space + 1))};
}

bool IsDigits(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

TPxReplyIMAP4::TPxReplyIMAP4(TPxReplies* collection, const TPxReplies* replyTexts)
    : TPxReply(collection, replyTexts) {}

void TPxReplyIMAP4::Clear() {
  TPxReply::Clear();
  FSequenceNumber.clear();
  FExtra.Clear();
}

void TPxReplyIMAP4::Assign(const TPxReply& source) {
  if (const auto* imap = dynamic_cast<const TPxReplyIMAP4*>(&source)) {
    if (imap == this) return;
    FCode = imap->FCode;
    FText.Assign(imap->FText);
    FSequenceNumber = imap->FSequenceNumber;
    FExtra.Assign(imap->FExtra);
    return;
  }
  TPxReply::Assign(source);
}

bool TPxReplyIMAP4::CheckIfCodeIsValid(std::string_view code) const {
  if (TrimView(code).empty()) return true;
  for (std::string_view word : VALID_TAGGEDREPLIES)
    if (SameText(code, word)) return true;
  return false;
}

void TPxReplyIMAP4::GetFormattedReply(TStrings&) const {}

void TPxReplyIMAP4::RaiseReplyError() const {
  std::string message;
  for (int i = 0; i < FExtra.Count(); ++i) {
    if (i > 0) message += "\r\n";
    message += FExtra[i];
  }
  throw EPxReplyIMAP4Error(std::move(message));
}

void TPxReplyIMAP4::DoReplyError(std::string_view description, std::string_view offendingLine) {
  std::string message(description);
  if (!offendingLine.empty()) {
    message += LoadResString(RSReplyIMAP4OffendingLine);
    message += offendingLine;
  }
  throw EPxReplyIMAP4Error(std::move(message));
}

void TPxReplyIMAP4::SetFormattedReply(const TStrings& lines) {
  Clear();
  if (lines.Count() == 0) DoReplyError(LoadResString(RSReplyIMAP4EmptyList));
  const int last = lines.Count() - 1;
  for (int i = 0; i < last; ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    const WordAndRest split = SplitWord(line);
    if (split.Rest.empty()) DoReplyError(LoadResString(RSReplyIMAP4DataLineOneWord), line);
    if (split.Word != "*") DoReplyError(LoadResString(RSReplyIMAP4DataLineNoStar), line);
    FText.Add(split.Rest);
  }

  const std::string& line = lines[last];
  if (line.empty()) DoReplyError(LoadResString(RSReplyIMAP4LastLineEmpty));
  const WordAndRest split = SplitWord(line);
  if (TaggedReplyIndex(split.Word) >= 0) {
    // A continuation request ("+ text") or a bare status line.
    FCode = split.Word;
    FText.Add(split.Rest);
    return;
  }
  if (split.Word == "*") {
    if (split.Rest.empty()) DoReplyError(LoadResString(RSReplyIMAP4LastLineOnlyStar));
    FSequenceNumber = "*";
    const WordAndRest status = SplitWord(split.Rest);
    if (status.Rest.empty()) DoReplyError(LoadResString(RSReplyIMAP4LastLineOnlyStar2));
    if (TaggedReplyIndex(status.Word) < 0)
      DoReplyError(LoadResString(RSReplyIMAP4LastLineStarNoResponse), line);
    FCode = status.Word;
    FText.Add(status.Rest);
    return;
  }
  if (!IsItAValidSequenceNumber(split.Word))
    DoReplyError(LoadResString(RSReplyIMAP4LastLineNoTag), line);
  if (split.Rest.empty()) DoReplyError(LoadResString(RSReplyIMAP4LastLineOnlyTag), line);
  FSequenceNumber = split.Word;
  const WordAndRest status = SplitWord(split.Rest);
  if (status.Rest.empty()) DoReplyError(LoadResString(RSReplyIMAP4LastLineOnlyTag2), line);
  if (TaggedReplyIndex(status.Word) < 0)
    DoReplyError(LoadResString(RSReplyIMAP4LastLineTagNoResponse), line);
  FCode = status.Word;
  FExtra.Add(status.Rest);
}

void TPxReplyIMAP4::RemoveUnsolicitedResponses(const std::vector<std::string>& expected) {
  const int count = FText.Count();
  int index = 0;
  for (int n = 0; n < count; ++n) {
    const std::string& line = FText[index];
    if (line.empty()) {
      FText.Delete(index);
    } else if (DoesLineHaveExpectedResponse(line, expected)) {
      ++index;
    } else {
      FExtra.Add(line);
      FText.Delete(index);
    }
  }
}

bool TPxReplyIMAP4::DoesLineHaveExpectedResponse(std::string_view line,
                                                 const std::vector<std::string>& expected) {
  std::size_t space = line.find(' ');
  std::string_view word = line.substr(0, space);
  if (IsDigits(word) && space != std::string_view::npos) {
    // A message number comes first ("3 EXISTS", "12 FETCH (UID 7)"): the next word answers.
    const std::string_view rest = line.substr(space + 1);
    word = rest.substr(0, rest.find(' '));
  }
  for (const std::string& e : expected)
    if (word == e) return true;
  return false;
}

bool TPxReplyIMAP4::IsItAValidSequenceNumber(std::string_view value) noexcept {
  return value.size() >= 2 && value[0] == 'C' && IsDigits(value.substr(1));
}

bool TPxReplyIMAP4::ParseRequest(std::string_view requestLine) {
  FSequenceNumber = requestLine.substr(0, requestLine.find(' '));
  return IsItAValidSequenceNumber(FSequenceNumber);
}

}  // namespace Praxo
