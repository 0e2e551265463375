/*
 * Turns mailbox names, quoted strings, flag lists and line breaks between the form an IMAP
 * connection carries and the form the application uses. The modified UTF-7 codec works on UTF-16
 * code units: Encode packs them into six-bit letters through Alphabet, Decode unpacks them through
 * Inverse and raises EmUTF7Decode on bad input, and the DoMUTF wrappers answer an exception with
 * the text they were given. The tokenizer walks a response line as a small state machine and
 * passes quoted strings and groups through IMAPUnescape. Nothing is kept between calls.
 */
#include "Protocols/mail/PxIMAP4Text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Protocols/mail/PxResourceStringsMail.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxResourceStringsMail;

namespace {

// A letter's position is its six-bit value: 'A' is 0, 'a' is 26, '0' is 52 and ',' is 63. Encode
// indexes the table directly and MakeInverse derives the other direction from it, so the order is
// part of the format.
constexpr std::string_view Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
constexpr int Invalid = -1;

constexpr std::array<int, 128> MakeInverse() {
  std::array<int, 128> inverse{};
  // The array starts as zeros and 0 is the value of 'A', so the entries must become Invalid before
  // the letters are filled in.
  for (int& v : inverse) v = Invalid;
  for (std::size_t i = 0; i < Alphabet.size(); ++i)
    inverse[static_cast<unsigned char>(Alphabet[i])] = static_cast<int>(i);
  return inverse;
}
constexpr std::array<int, 128> Inverse = MakeInverse();

// Printable ASCII but "&" stands for itself.
constexpr bool IsDirect(std::uint32_t c) noexcept { return c >= 0x20 && c <= 0x7E && c != '&'; }

[[noreturn]] void RaiseIllegalChar(std::uint32_t code) {
  throw EmUTF7Decode(PraxoFormat(LoadResString(RSUTF7IllegalChar), {static_cast<int>(code)}));
}

// The code of the character at pos of a UTF-8 text, for the error (a byte of a malformed
// sequence is reported as U+FFFD).
std::uint32_t CodeAt(std::string_view text, std::size_t pos) noexcept {
  return static_cast<std::uint32_t>(DecodeUTF8(text, pos));
}

bool IsHighSurrogate(char16_t u) noexcept { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) noexcept { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends the UTF-8 form of decoded code units; a lone surrogate is no text.
void AppendUnits(std::string& out, const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is used up
      // here, hence the extra step of i.
      AppendUTF8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      throw EmUTF7Decode(LoadResString(RSUTF7IllegalBitSequence));
    } else {
      AppendUTF8(out, u);
    }
  }
}

}  // namespace

std::string TPxMUTF7::Encode(std::string_view text) const {
  const std::u16string units = UTF8ToUTF16(SanitizeUTF8(text));
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  bool shifted = false;
  auto flush = [&] {
    // Two or four bits can be left over; zeros on the right fill them up to a whole letter. U+00E9
    // gives 'A' (0), 'O' (14) and the rest 1001, which becomes 100100 = 36, 'k', so the run reads
    // "&AOk-".
    if (bits > 0) out += Alphabet[(buffer << (6 - bits)) & 0x3F];
    out += '-';
    shifted = false;
  };
  for (char16_t unit : units) {
    if (IsDirect(unit) || unit == '&') {
      // An open run has to be closed first, or the direct character would be read as one of its
      // letters.
      if (shifted) flush();
      if (unit == '&')
        out += "&-";
      else
        out += static_cast<char>(unit);
      continue;
    }
    if (!shifted) {
      out += '&';
      // flush leaves the buffer and the bit count as they were, so a new run must start both from
      // zero.
      buffer = 0;
      bits = 0;
      shifted = true;
    }
    // At most four bits are waiting here, so the 20 bits fit the 32-bit buffer.
    buffer = (buffer << 16) | unit;
    bits += 16;
    while (bits >= 6) {
      bits -= 6;
      out += Alphabet[(buffer >> bits) & 0x3F];
    }
    buffer &= (1u << bits) - 1;  // only the bits not yet written are kept
  }
  if (shifted) flush();
  return out;
}

std::string TPxMUTF7::Decode(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  // The units of a whole run are gathered and converted at its "-", so that AppendUnits sees both
  // halves of a surrogate pair together.
  std::u16string units;
  std::uint32_t buffer = 0;
  int bits = 0;
  bool shifted = false;
  // Set just for the character that follows "&"; it tells "&-", a literal ampersand, from a "-"
  // that ends a run.
  bool afterAmpersand = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!shifted) {
      if (c == '&') {
        shifted = true;
        buffer = 0;
        bits = 0;
        afterAmpersand = true;
        units.clear();
      } else if (IsDirect(c)) {
        out += static_cast<char>(c);
      } else {
        RaiseIllegalChar(c < 0x80 ? c : CodeAt(text, i));
      }
      continue;
    }
    if (c == '-') {
      if (afterAmpersand) {
        out += '&';
      } else {
        // The rest may be zero, two or four bits, all of them 0. "&AOk-" carries 18 bits: 16 make
        // 0x00E9 and two zeros remain. "&A-" leaves six bits and is refused.
        if (bits > 4 || (buffer & ((1u << bits) - 1)) != 0)
          throw EmUTF7Decode(LoadResString(RSUTF7IllegalBitSequence));
        AppendUnits(out, units);
      }
      shifted = false;
    } else {
      // Inverse has 128 entries, so this test must come before the lookup.
      if (c >= 0x80) RaiseIllegalChar(CodeAt(text, i));
      const int value = Inverse[c];
      if (value == Invalid) RaiseIllegalChar(c);
      buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
      bits += 6;
      if (bits >= 16) {
        bits -= 16;
        units += static_cast<char16_t>((buffer >> bits) & 0xFFFF);
      }
      buffer &= (1u << bits) - 1;
    }
    afterAmpersand = false;
  }
  if (shifted) throw EmUTF7Decode(LoadResString(RSUTF7MissingUnescape));
  return out;
}

bool TPxMUTF7::Valid(std::string_view text) const {
  try {
    // The round trip also refuses text that decodes but is not in the form Encode writes: "&AGE-"
    // decodes to "a", which encodes as plain "a".
    return Encode(Decode(text)) == text;
  } catch (const EmUTF7Error&) {
    return false;
  }
}

std::string TPxMUTF7::Append(std::string_view encoded, std::string_view plain) const {
  // Joining the encoded forms would leave two runs side by side: U+00E9 appended to "&AOk-" would
  // read "&AOk-&AOk-", while the whole encodes as "&AOkA6Q-".
  std::string text = Decode(encoded);
  text += plain;
  return Encode(text);
}

namespace PxIMAP4Text {

std::string DoMUTFEncode(std::string_view text) {
  try {
    return TPxMUTF7().Encode(text);
  } catch (const std::exception&) {
    return std::string(text);  // the name goes out as given
  }
}

std::string DoMUTFDecode(std::string_view text) {
  try {
    return TPxMUTF7().Decode(text);
  } catch (const std::exception&) {
    return std::string(text);  // the name reaches the application as received
  }
}

std::string IMAPQuotedString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string IMAPUnescape(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  // Three backslashes and a quote become two backslashes and a quote in the first pass, then one
  // backslash and a quote in the second. A backslash before another character stays.
  std::string quotes;
  quotes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
      quotes += '"';
      ++i;
    } else {
      quotes += text[i];
    }
  }
  std::string out;
  out.reserve(quotes.size());
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    out += quotes[i];
    if (quotes[i] == '\\' && i + 1 < quotes.size() && quotes[i + 1] == '\\') ++i;
  }
  return out;
}

// The line A (B (C)) "d e" gives the parts A, B (C) and d e; with keepBrackets the second is (B
// (C)). A nested group stays text inside its outer one, so a caller runs the tokenizer again on
// that part to split it.
void ParseIntoBrackettedQuotedAndUnquotedParts(std::string_view line, TStrings& parts,
                                               bool keepBrackets) {
  enum class TState { None, Quoted, Group, Bare };
  parts.BeginUpdate();
  TPxScopeGuard endUpdate([&] { parts.EndUpdate(); });
  parts.Clear();
  line = TrimView(line);
  TState state = TState::None;
  // Where the open token begins: after the quote for Quoted, at the parenthesis for Group, at the
  // first character for Bare.
  std::size_t start = 0;
  int depth = 0;
  bool inQuote = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    switch (state) {
      case TState::None:
        if (c == '"') {
          state = TState::Quoted;
          start = i + 1;
        } else if (c == '(') {
          state = TState::Group;
          start = i;
          depth = 1;
          inQuote = false;
        } else if (c != ' ') {
          state = TState::Bare;
          start = i;
        }
        break;
      case TState::Quoted:
        if (c == '\\') {
          // The escaped character is stepped over, so that a backslash and quote do not end the
          // string.
          ++i;
        } else if (c == '"') {
          parts.Add(IMAPUnescape(line.substr(start, i - start)));
          state = TState::None;
        }
        break;
      case TState::Group:
        if (inQuote) {
          if (c == '\\')
            ++i;
          else if (c == '"')
            inQuote = false;
        } else if (c == '"') {
          inQuote = true;
        } else if (c == '(') {
          // Parentheses inside quotes do not get this far. The condition below also lowers depth,
          // so the group ends at the parenthesis that matches its first one.
          ++depth;
        } else if (c == ')' && --depth == 0) {
          parts.Add(IMAPUnescape(keepBrackets ? line.substr(start, i + 1 - start)
                                              : line.substr(start + 1, i - start - 1)));
          state = TState::None;
        }
        break;
      case TState::Bare:
        if (c == ' ') {
          parts.Add(line.substr(start, i - start));
          state = TState::None;
        }
        break;
    }
  }
  // The line was trimmed, so a last bare word has no blank after it and is added here; None means
  // the last token was already added.
  switch (state) {
    case TState::None:
      break;
    case TState::Bare:
      parts.Add(line.substr(start));
      break;
    case TState::Group: {
      std::string_view rest = line.substr(keepBrackets ? start : start + 1);
      if (!keepBrackets && rest.ends_with(')')) rest.remove_suffix(1);
      parts.Add(IMAPUnescape(rest));
      break;
    }
    case TState::Quoted: {
      std::string_view rest = line.substr(std::min(start, line.size()));
      if (rest.ends_with('"')) rest.remove_suffix(1);
      parts.Add(IMAPUnescape(rest));
      break;
    }
  }
}

namespace {

// The index of a word in the table becomes the enum value, so the table must list the words in the
// order of the enum. Words not in the table are passed over.
template <class E, std::size_t N>
TPxFlags<E> WordsToSet(std::string_view text, const std::array<std::string_view, N>& words) {
  TPxFlags<E> set;
  std::size_t pos = 0;
  // The last piece sets pos to size + 1, which ends the loop; an empty text still yields one empty
  // piece.
  while (pos <= text.size()) {
    std::size_t space = text.find(' ', pos);
    if (space == std::string_view::npos) space = text.size();
    const std::string_view piece = text.substr(pos, space - pos);
    for (std::size_t i = 0; i < N; ++i)
      if (SameText(piece, words[i])) set.Include(static_cast<E>(i));
    pos = space + 1;
  }
  return set;
}

}  // namespace

void ParseMessageFlagString(std::string_view text, TPxMessageFlagsSet& flags) {
  flags = WordsToSet<TPxMessageFlags>(text, PxMessage::MessageFlags);
}

void ParseMailBoxAttributeString(std::string_view text, TPxMailBoxAttributesSet& attributes) {
  attributes = WordsToSet<TPxMailBoxAttributes>(text, PxMailBox::MailBoxAttributes);
}

std::string MessageFlagSetToStr(TPxMessageFlagsSet flags) {
  std::string out;
  for (TPxMessageFlags flag : {TPxMessageFlags::mfAnswered, TPxMessageFlags::mfFlagged,
                               TPxMessageFlags::mfDeleted, TPxMessageFlags::mfDraft,
                               TPxMessageFlags::mfSeen}) {
    if (!flags.Contains(flag)) continue;
    if (!out.empty()) out += ' ';
    out += PxMessage::MessageFlags[static_cast<std::size_t>(flag)];
  }
  return out;
}

std::string ArrayToNumberStr(std::span<const std::uint32_t> numbers) {
  std::string out;
  for (std::uint32_t n : numbers) {
    if (!out.empty()) out += ',';
    out += std::to_string(n);
  }
  return out;
}

// The two streams must be different objects, since the destination is emptied before the source is
// read. Bytes are judged one by one, so a CR LF pair split between two blocks needs no special
// care.
void StripCRLFs(TStream& source, TStream& destination) {
  destination.SetSize(0);
  destination.SetPosition(0);
  source.SetPosition(0);
  std::vector<char> in(64 * 1024);
  std::string out;
  for (;;) {
    const std::int64_t got = source.Read(in.data(), static_cast<std::int64_t>(in.size()));
    if (got <= 0) break;
    out.clear();
    for (std::int64_t i = 0; i < got; ++i)
      if (in[static_cast<std::size_t>(i)] != '\r' && in[static_cast<std::size_t>(i)] != '\n')
        out += in[static_cast<std::size_t>(i)];
    destination.WriteBuffer(out.data(), static_cast<std::int64_t>(out.size()));
  }
}

void StripCRLFs(std::string& text) {
  // The text is compacted in place: to never passes from, so no unread character is overwritten.
  // "a\r\nb\rc" becomes "ab\rc".
  std::size_t to = 0;
  for (std::size_t from = 0; from < text.size(); ++from) {
    if (text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n') {
      ++from;
      continue;
    }
    text[to++] = text[from];
  }
  text.resize(to);
}

}  // namespace PxIMAP4Text

}  // namespace Praxo
