#include "Protocols/message/PxHeaderGuard.h"

namespace Praxo::PxHeaderGuard {
namespace {

bool IsLineBreakOrNul(char c) noexcept {
  return c == '\r' || c == '\n' || c == '\0';
}

// A fold: CR LF, then a blank or a tab, then a line that holds more than blanks and tabs (a line
// of blanks alone reads as the empty line that ends the header block to some readers).
bool IsFoldAt(std::string_view text, std::size_t i) noexcept {
  if (text[i] != '\r' || i + 2 >= text.size() || text[i + 1] != '\n' ||
      (text[i + 2] != ' ' && text[i + 2] != '\t'))
    return false;
  for (std::size_t j = i + 3; j < text.size() && !IsLineBreakOrNul(text[j]); ++j)
    if (text[j] != ' ' && text[j] != '\t') return true;
  return false;
}

// Appends the text guarded; with escapeQuoted, '"' and '\' get a backslash before them.
void AppendGuarded(std::string& out, std::string_view text, bool escapeQuoted) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsFoldAt(text, i)) {
      out += "\r\n";
      ++i;  // the blank or tab after the fold is an ordinary character
    } else if (IsLineBreakOrNul(c)) {
      out += ' ';
    } else {
      if (escapeQuoted && (c == '"' || c == '\\')) out += '\\';
      out += c;
    }
  }
}

}  // namespace

std::string PxGuardHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendGuarded(out, text, false);
  return out;
}

std::string PxQuoteHeaderParam(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  AppendGuarded(out, value, true);
  out += '"';
  return out;
}

void PxAppendGuardedHeaderLines(const TStrings& source, TStrings& destination) {
  for (const auto& entry : source.Entries()) {
    std::string line = PxGuardHeaderText(entry.Str);
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    destination.Add(line);
  }
}

}  // namespace Praxo::PxHeaderGuard
