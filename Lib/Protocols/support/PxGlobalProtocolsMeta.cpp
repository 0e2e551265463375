/*
 * Scans an HTML text for meta tags and turns them into header lines and a charset name.
 * ParseMetaHTTPEquiv reads the stream into a string and runs a TScanner over it; Run goes from "<"
 * to "<", reads the tag name and lets a small state machine decide what the tag means. The helpers
 * share one position, FPos, and move it forward, so the order in which they are called determines
 * what they read. Results are collected first and handed to the list after the scan.
 */
#include "Protocols/support/PxGlobalProtocolsMeta.h"
#include "rtl/PxConvert.h"

#include <string_view>
#include <vector>

namespace Praxo::PxGlobalProtocols {
namespace {

bool IsBlank(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// A "/" is not a name character, so ReadName returns an empty name for an end tag such as </p>,
// and Run matches it with nothing.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ':' || c == '.';
}

// Bytes of the document are characters U+0000 to U+00FF; results are given as UTF-8.
std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      // A byte from 0x80 up becomes two: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// The scan waits for HTML, then for HEAD, and collects in InHead. Done is reached when BODY or
// TITLE turns up before a HEAD.
enum class TState { Outside, InHTML, InHead, Done };

// Holds a view of the text, which must outlive the scanner, and serves a single run because FPos
// is not reset.
class TScanner {
 public:
  explicit TScanner(std::string_view text) : FText(text) {}

  void Run(std::vector<std::string>& lines, std::string& charset) {
    TState state = TState::Outside;
    while (state != TState::Done) {
      FPos = FText.find('<', FPos);
      if (FPos == std::string_view::npos) return;
      ++FPos;
      if (AtEnd()) return;
      // Stepping over "?" or "!" lets declarations such as <!DOCTYPE be read as ordinary names,
      // which match no case below.
      if (FText[FPos] == '?') {
        ++FPos;
      } else if (FText[FPos] == '!') {
        ++FPos;
        // FPos is at most the text's size here, so substr cannot throw; at the end it yields an
        // empty view.
        if (FText.substr(FPos, 2) == "--") {
          FPos += 2;
          SkipComment();
          continue;
        }
      }
      SkipBlanks();
      const std::string_view name = ReadName();
      switch (state) {
        case TState::Outside:
          SkipToTagEnd();
          if (SameText(name, "HTML")) state = TState::InHTML;
          break;
        case TState::InHTML:
          SkipToTagEnd();
          if (SameText(name, "HEAD"))
            state = TState::InHead;
          else if (SameText(name, "BODY") || SameText(name, "TITLE"))
            state = TState::Done;
          break;
        case TState::InHead:
          if (SameText(name, "TITLE")) {
            SkipToTagEnd();
            // The content is jumped over so that markup inside a title is not taken for a tag of
            // the head.
            SkipPastEndTag("TITLE", true);
          } else if (SameText(name, "SCRIPT")) {
            SkipToTagEnd();
            // Script text may hold a "<" that opens no tag. After a<b, skipping to the next ">"
            // could run over the "<" of the end tag itself.
            SkipPastEndTag("SCRIPT", false);
          } else if (SameText(name, "LINK")) {
            SkipToTagEnd();
          } else if (SameText(name, "META")) {
            ReadMeta(lines, charset);
          }
          break;
        case TState::Done:
          break;
      }
    }
  }

 private:
  bool AtEnd() const { return FPos >= FText.size(); }
  // A zero byte in the text looks the same as the end, so loops that must tell them apart also ask
  // AtEnd.
  char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }

  void SkipBlanks() {
    while (!AtEnd() && IsBlank(FText[FPos])) ++FPos;
  }

  std::string_view ReadName() {
    const std::size_t start = FPos;
    while (!AtEnd() && IsNameChar(FText[FPos])) ++FPos;
    return FText.substr(start, FPos - start);
  }

  // Moves onto the next ">" (or the end of the text).
  void SkipToTagEnd() {
    FPos = FText.find('>', FPos);
    if (FPos == std::string_view::npos) FPos = FText.size();
  }

  // From the next "-", on past the first ">" that follows at least two consecutive "-".
  void SkipComment() {
    // The dashes of the opening "<!--" are already behind FPos and do not count towards the two
    // that must precede the closing ">".
    FPos = FText.find('-', FPos);
    if (FPos == std::string_view::npos) {
      FPos = FText.size();
      return;
    }
    int dashes = 0;
    for (; !AtEnd(); ++FPos) {
      const char c = FText[FPos];
      if (c == '-') {
        ++dashes;
      } else if (c == '>' && dashes >= 2) {
        ++FPos;
        return;
      } else {
        dashes = 0;
      }
    }
  }

  // Moves past the end tag of an element. With skipTags every other tag met on the way is
  // skipped to its ">"; without, the search goes on right after each "<".
  void SkipPastEndTag(std::string_view element, bool skipTags) {
    while (true) {
      FPos = FText.find('<', FPos);
      if (FPos == std::string_view::npos) {
        FPos = FText.size();
        return;
      }
      ++FPos;
      if (Peek() == '/') {
        const std::size_t save = FPos;
        ++FPos;
        SkipBlanks();
        if (SameText(ReadName(), element)) {
          SkipToTagEnd();
          return;
        }
        // Another element's end tag: go back to the "/" and resume the search from there.
        FPos = save;
      }
      if (skipTags) SkipToTagEnd();
    }
  }

  // A quoted value up to its closing quote (the position moves past it), or a run of name
  // characters.
  std::string_view ReadValue() {
    SkipBlanks();
    const char quote = Peek();
    if (quote == '"' || quote == '\'') {
      ++FPos;
      return ReadUpTo(quote);
    }
    return ReadName();
  }

  // Text up to the given character; the position moves past it (an unterminated run takes the
  // rest of the text).
  std::string_view ReadUpTo(char stop) {
    const std::size_t start = FPos;
    std::size_t end = FText.find(stop, FPos);
    if (end == std::string_view::npos) {
      FPos = FText.size();
      return FText.substr(start);
    }
    FPos = end + 1;
    return FText.substr(start, end - start);
  }

  // The first attribute after the tag name decides: charset sets the result, HTTP-EQUIV produces a
  // line, and anything else skips the tag.
  void ReadMeta(std::vector<std::string>& lines, std::string& charset) {
    SkipBlanks();
    const std::string_view attribute = ReadName();
    if (SameText(attribute, "charset")) {
      SkipBlanks();
      if (Peek() == '=') {
        ++FPos;
        charset = Latin1ToUtf8(ReadValue());
      }
      SkipToTagEnd();
    } else if (SameText(attribute, "HTTP-EQUIV")) {
      SkipBlanks();
      if (Peek() == '=') {
        ++FPos;
        lines.push_back(Latin1ToUtf8(HeaderLine()));
      }
    } else {
      SkipToTagEnd();
    }
  }

  // The http-equiv value, ":", then a space and the value of each CONTENT attribute.
  std::string HeaderLine() {
    std::string line(ReadValue());
    line.push_back(':');
    while (!AtEnd() && Peek() != '>') {
      SkipBlanks();
      if (Peek() == '/') ++FPos;
      const std::string_view name = ReadName();
      if (Peek() != '=') {
        // Steps over a character that is part of no attribute; without this the loop would stay on
        // it for ever.
        if (!AtEnd() && Peek() != '>') ++FPos;
        continue;
      }
      ++FPos;
      SkipBlanks();
      const bool content = SameText(name, "CONTENT");
      const char quote = Peek();
      if (quote == '"' || quote == '\'') {
        ++FPos;
        std::string value(ReadUpTo(quote));
        const char after = Peek();
        // Text directly after the closing quote is taken as a continuation, up to the next quote
        // of the same kind: "a"b" gives ab.
        if (!AtEnd() && !IsBlank(after) && after != '/' && after != '>') value += ReadUpTo(quote);
        if (content) {
          line.push_back(' ');
          line += value;
        }
      } else {
        // An unquoted value runs to a space or ">", so text/html;charset=x is taken whole, where
        // ReadName would stop at the "/".
        const std::size_t start = FPos;
        while (!AtEnd() && FText[FPos] != ' ' && FText[FPos] != '>') ++FPos;
        if (content) {
          line.push_back(' ');
          line.append(FText.substr(start, FPos - start));
        }
      }
    }
    return line;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

}  // namespace

void ParseMetaHTTPEquiv(TStream* stream, TStrings* list, std::string& charset) {
  // Cleared ahead of the null test, so the caller does not see an earlier result when there is no
  // stream.
  charset.clear();
  if (!stream) return;
  stream->SetPosition(0);
  std::string text(static_cast<std::size_t>(stream->Size()), '\0');
  const auto got = stream->Read(text.data(), static_cast<std::int64_t>(text.size()));
  // A short read cuts the buffer to what arrived; zero or a negative result leaves an empty text,
  // which yields nothing.
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  std::vector<std::string> lines;
  TScanner(text).Run(lines, charset);
  // Lines are added to what the list already holds, and a list that gains nothing is not touched.
  if (list && !lines.empty()) {
    list->BeginUpdate();
    for (auto& line : lines) list->Add(line);
    list->EndUpdate();
  }
}

}  // namespace Praxo::PxGlobalProtocols
