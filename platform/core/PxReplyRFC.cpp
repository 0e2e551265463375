/*
 * Reads and writes replies whose lines begin with a three-digit code. A "-" after the code means
 * more lines follow, which IsEndMarker tests when reading and GetFormattedReply writes. A reply
 * without a code gives no wire lines, even if it has text.
 */
#include "core/PxReplyRFC.h"

#include <cctype>

namespace Praxo {

namespace {

bool IsCode(std::string_view text) {
  return text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::isdigit(static_cast<unsigned char>(text[1])) &&
         std::isdigit(static_cast<unsigned char>(text[2]));
}

}  // namespace

TPxReplyRFC::TPxReplyRFC(TPxReplies* collection, const TPxReplies* replyTexts)
    : TPxReply(collection, replyTexts) {}

bool TPxReplyRFC::CheckIfCodeIsValid(std::string_view code) const {
  return code.empty() || (code.size() == 3 && IsCode(code));
}

bool TPxReplyRFC::IsEndMarker(std::string_view line) const {
  return IsCode(line) && (line.size() == 3 || line[3] != '-');
}

void TPxReplyRFC::SetFormattedReply(const TStrings& lines) {
  Clear();
  if (lines.Count() == 0) return;
  const std::string& first = lines[0];
  std::string code = IsCode(first) && (first.size() == 3 || first[3] == ' ' || first[3] == '-')
                         ? first.substr(0, 3)
                         : std::string();
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    // A line shorter than the code compares unequal, so line[3] is not reached for it. With code
    // 250, "250-a" adds "a" and "250" adds an empty line.
    if (!code.empty() && line.compare(0, 3, code) == 0 &&
        (line.size() == 3 || line[3] == ' ' || line[3] == '-'))
      FText.Add(line.size() > 4 ? std::string_view(line).substr(4) : std::string_view());
    else
      FText.Add(line);
  }
  FCode = code;
}

void TPxReplyRFC::GetFormattedReply(TStrings& lines) const {
  if (FCode.empty()) return;
  if (FText.Count() == 0) {
    lines.Add(FCode);
    return;
  }
  for (int i = 0; i < FText.Count(); ++i) {
    bool last = i == FText.Count() - 1;
    // Code 250 with lines "a" and "b" gives "250-a", then "250 b".
    lines.Add(FCode + (last ? " " : "-") + FText[i]);
  }
}

void TPxReplyRFC::RaiseReplyError() const {
  throw EPxReplyRFCError(NumericCode(), TextAsString());
}

}  // namespace Praxo
