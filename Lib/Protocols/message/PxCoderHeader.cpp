#include "Protocols/message/PxCoderHeader.h"

#include <array>
#include <cstdint>
#include <vector>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/message/PxHeaderCoderBase.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "system/PxGlobal.h"

namespace Praxo::PxCoderHeader {

namespace {

constexpr auto kNone = std::string_view::npos;
constexpr std::size_t kMaxEncodedWord = 75;  // RFC 2047, section 2

bool IsHeaderWhitespace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using TByteSet = std::array<bool, 256>;

int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// CR, LF and NUL never reach the output as line breaks of their own: a CR LF before a blank or
// tab is a fold and stays, every other CR or LF, and every NUL, becomes a blank.
std::string NeutraliseLineBreaks(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '\r' && i + 2 < out.size() && out[i + 1] == '\n' &&
        (out[i + 2] == ' ' || out[i + 2] == '\t')) {
      i += 2;  // a fold
      continue;
    }
    if (c == '\r' || c == '\n' || c == '\0') out[i] = ' ';
  }
  return out;
}

// One encoded run: the text from the first word that needs encoding to the last one of the
// run, written as encoded words of whole characters.
class TRunWriter {
 public:
  TRunWriter(std::string_view charSet, char letter, const TByteSet& specials)
      : FCharSet(charSet),
        FLetter(letter),
        FSpecials(specials),
        FCoder(PxHeaderCoderBase::HeaderCoderByCharSet(charSet)) {
    FOpener.append("=?").append(charSet).append("?").push_back(letter);
    FOpener += '?';
    for (int b = 33; b <= 126; ++b) FQLiteral[std::size_t(b)] = b != '=' && b != '?' && b != '_';
  }

  void Write(std::string_view run, std::string& out) {
    const bool q = FLetter == 'Q' || FLetter == 'q';
    const bool b = FLetter == 'B' || FLetter == 'b';
    if (!q && !b) {  // an unknown encoding letter carries nothing
      out.append(FOpener).append("?=");
      return;
    }
    // The bytes of each character; when the charset has shift states the characters' bytes do
    // not simply add up, and each encoded word is converted on its own instead.
    std::vector<std::size_t> starts;  // byte offsets of the characters in the run
    for (std::size_t pos = 0; pos < run.size();) {
      starts.push_back(pos);
      DecodeUTF8(run, pos);
    }
    starts.push_back(run.size());
    const std::size_t count = starts.size() - 1;
    std::vector<TPxBytes> charBytes(count);
    TPxBytes joined;
    for (std::size_t i = 0; i < count; ++i) {
      charBytes[i] = Encode(run.substr(starts[i], starts[i + 1] - starts[i]));
      joined.insert(joined.end(), charBytes[i].begin(), charBytes[i].end());
    }
    const bool stateless = joined == Encode(run);
    const std::size_t budget =
        kMaxEncodedWord > FOpener.size() + 2 ? kMaxEncodedWord - FOpener.size() - 2 : 0;

    bool first = true;
    for (std::size_t i = 0; i < count;) {
      // As many whole characters as fit the word (at least one).
      TPxBytes bytes;
      std::size_t end = i;
      while (end < count) {
        TPxBytes candidate;
        if (stateless) {
          candidate = bytes;
          candidate.insert(candidate.end(), charBytes[end].begin(), charBytes[end].end());
        } else {
          candidate = Encode(run.substr(starts[i], starts[end + 1] - starts[i]));
        }
        if (end > i && EncodedLength(candidate, q) > budget) break;
        bytes = std::move(candidate);
        ++end;
      }
      if (!first) out += "\r\n ";
      first = false;
      out += FOpener;
      if (q)
        AppendQ(bytes, out);
      else
        AppendB(bytes, out);
      out += "?=";
      i = end;
    }
  }

 private:
  // The charset's coder is looked up once for the run's many conversions.
  TPxBytes Encode(std::string_view text) const {
    return FCoder ? FCoder->Encode(FCharSet, text)
                  : PxHeaderCoderBase::EncodeHeaderData(FCharSet, text);
  }

  bool QLiteral(std::uint8_t byte) const noexcept { return FQLiteral[byte] && !FSpecials[byte]; }

  std::size_t EncodedLength(const TPxBytes& bytes, bool q) const noexcept {
    if (!q) return (bytes.size() + 2) / 3 * 4;
    std::size_t length = 0;
    for (std::uint8_t byte : bytes) length += byte == ' ' || QLiteral(byte) ? 1 : 3;
    return length;
  }

  void AppendQ(const TPxBytes& bytes, std::string& out) const {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::uint8_t byte : bytes) {
      if (byte == ' ') {
        out += '_';
      } else if (QLiteral(byte)) {
        out += char(byte);
      } else {
        out += '=';
        out += hex[byte >> 4];
        out += hex[byte & 15];
      }
    }
  }

  static void AppendB(const TPxBytes& bytes, std::string& out) {
    const std::string_view table = PxCoderMIME::GBase64CodeTable;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      const std::uint32_t v = std::uint32_t(bytes[i]) << 16 | std::uint32_t(bytes[i + 1]) << 8 |
                              bytes[i + 2];
      out += table[v >> 18];
      out += table[(v >> 12) & 63];
      out += table[(v >> 6) & 63];
      out += table[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    const std::uint32_t v =
        std::uint32_t(bytes[i]) << 16 | (rest == 2 ? std::uint32_t(bytes[i + 1]) << 8 : 0);
    out += table[v >> 18];
    out += table[(v >> 12) & 63];
    out += rest == 2 ? table[(v >> 6) & 63] : '=';
    out += '=';
  }

  std::string_view FCharSet;
  char FLetter;
  const TByteSet& FSpecials;
  TPxHeaderCoderClass FCoder;
  std::string FOpener;
  TByteSet FQLiteral{};
};

// The bytes of an encoded word's text, or false when the encoding is none of Q, B and 8.
bool DecodeWordBytes(std::string_view encoding, std::string_view text, TPxBytes& bytes) {
  bytes.clear();
  if (TextIsSame(encoding, "Q")) {
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '_') {
        bytes.push_back(' ');
      } else if (c == '=' && i + 2 < text.size()) {
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        bytes.push_back(high >= 0 && low >= 0 ? std::uint8_t(high << 4 | low) : ' ');
        i += 2;
      } else {
        bytes.push_back(static_cast<std::uint8_t>(c));
      }
    }
    return true;
  }
  if (TextIsSame(encoding, "B")) {
    if (text.size() <= 3) return true;
    const auto& table = PxCoderMIME::GBase64DecodeTable();
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const std::uint8_t d = table[static_cast<unsigned char>(text[i + k])];
        v = v << 6 | (d < 64 ? d : 0);
      }
      bytes.push_back(std::uint8_t(v >> 16));
      if (text[i + 3] == '=') {
        if (text[i + 2] != '=') bytes.push_back(std::uint8_t(v >> 8));
        break;
      }
      bytes.push_back(std::uint8_t(v >> 8));
      bytes.push_back(std::uint8_t(v));
    }
    return true;
  }
  if (encoding == "8") {
    bytes = PraxoTextEncoding_8Bit()->GetBytes(text);
    return true;
  }
  return false;
}

// An encoded word wholly inside [from, to) of the text.
struct TEncodedWord {
  std::size_t Start = kNone, End = kNone;  // End: just after "?="
  std::string_view CharSet, Encoding, Text;
};

bool FindEncodedWord(std::string_view s, std::size_t from, std::size_t to, TEncodedWord& word) {
  const std::string_view token = s.substr(from, to - from);
  const std::size_t open = token.find("=?");
  if (open == kNone) return false;
  const std::size_t charSetEnd = token.find_first_of("*?", open + 2);
  if (charSetEnd == kNone) return false;
  std::size_t encodingStart = charSetEnd + 1;
  if (token[charSetEnd] == '*') {  // a language tag runs to the next '?'
    const std::size_t languageEnd = token.find('?', charSetEnd + 1);
    if (languageEnd == kNone) return false;
    encodingStart = languageEnd + 1;
  }
  const std::size_t encodingEnd = token.find('?', encodingStart);
  if (encodingEnd == kNone) return false;
  const std::size_t close = token.find("?=", encodingEnd + 1);
  if (close == kNone) return false;
  word.Start = from + open;
  word.End = from + close + 2;
  word.CharSet = token.substr(open + 2, charSetEnd - open - 2);
  word.Encoding = token.substr(encodingStart, encodingEnd - encodingStart);
  word.Text = token.substr(encodingEnd + 1, close - encodingEnd - 1);
  return true;
}

// Whether any token of the text holds an encoded word.
bool HoldsEncodedWord(std::string_view s) {
  TEncodedWord word;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    while (start < s.size() && IsHeaderWhitespace(s[start])) ++start;
    std::size_t end = start;
    while (end < s.size() && !IsHeaderWhitespace(s[end])) ++end;
    if (start < end && FindEncodedWord(s, start, end, word)) return true;
    pos = end;
  }
  return false;
}

}  // namespace

std::string EncodeHeader(std::string_view header, std::string_view specials, char headerEncoding,
                         std::string_view mimeCharSet) {
  if (header.empty()) return {};
  const std::string text = NeutraliseLineBreaks(header);
  const TPxBytes bytes = PxHeaderCoderBase::EncodeHeaderData(mimeCharSet, text);
  if (headerEncoding == '8') return PraxoTextEncoding_8Bit()->GetString(bytes);

  TByteSet plain{};
  for (int b = 32; b <= 126; ++b) plain[std::size_t(b)] = true;
  // Text that already holds something that reads as an encoded word (decodable or not) gets its
  // '=' encoded, so that it reads back as itself: a reader would take such a word for one, and
  // drop the blanks between it and a neighbouring encoded word.
  if (HoldsEncodedWord(text)) plain['='] = false;
  TByteSet specialSet{};
  for (std::uint8_t b : PraxoTextEncoding_8Bit()->GetBytes(specials)) specialSet[b] = true;
  auto needsEncoding = [&](std::string_view word) {
    for (char c : word) {
      const auto b = static_cast<unsigned char>(c);
      if (!plain[b] || specialSet[b]) return true;
    }
    return false;
  };

  TRunWriter writer(mimeCharSet, headerEncoding, specialSet);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  const std::string_view s(text);
  std::size_t runStart = kNone, runEnd = kNone;
  std::size_t pos = 0;
  while (pos < s.size()) {
    // A token: a run of whitespace, then a word.
    std::size_t wordStart = pos;
    while (wordStart < s.size() && IsHeaderWhitespace(s[wordStart])) ++wordStart;
    std::size_t wordEnd = wordStart;
    while (wordEnd < s.size() && !IsHeaderWhitespace(s[wordEnd])) ++wordEnd;
    const std::string_view word = s.substr(wordStart, wordEnd - wordStart);
    if (!word.empty() && needsEncoding(word)) {
      if (runStart == kNone) {
        out.append(s.substr(pos, wordStart - pos));
        runStart = wordStart;
      }
      runEnd = wordEnd;
    } else {
      if (runStart != kNone) {
        writer.Write(s.substr(runStart, runEnd - runStart), out);
        runStart = kNone;
      }
      out.append(s.substr(pos, wordEnd - pos));
    }
    pos = wordEnd;
  }
  if (runStart != kNone) writer.Write(s.substr(runStart, runEnd - runStart), out);
  return out;
}

// The result is built front to back. A decodable word is held back until the next token shows
// whether it continues in the same charset; its bytes and the next word's are then converted
// together, and the blanks between them go.
std::string DecodeHeader(std::string_view header) {
  const std::string_view s = header;
  const std::size_t n = s.size();
  std::string out;
  out.reserve(n);

  struct TPending {
    bool Active = false;
    std::string_view CharSet;
    TPxBytes Bytes;
    std::size_t RawStart = 0, RawEnd = 0;  // the words in the header text
    std::size_t CutTo = 0;                 // out is cut back to here when they decode
  } pending;
  std::size_t copied = 0;        // the header text before this is in out (or pending)
  std::size_t lastWordEnd = 0;   // out's size just after the last encoded word
  bool afterEncodedWord = false;  // the previous token ended in an encoded word

  auto flush = [&] {
    if (!pending.Active) return;
    std::string decoded;
    if (PxHeaderCoderBase::DecodeHeaderData(pending.CharSet, pending.Bytes, decoded)) {
      out.resize(pending.CutTo);
      out += decoded;
    } else {
      out.append(s.substr(pending.RawStart, pending.RawEnd - pending.RawStart));
    }
    lastWordEnd = out.size();
    pending.Active = false;
  };

  TPxBytes bytes;
  std::size_t pos = 0;
  while (pos < n) {
    std::size_t tokenStart = pos;
    while (tokenStart < n && IsHeaderWhitespace(s[tokenStart])) ++tokenStart;
    if (tokenStart >= n) break;
    std::size_t tokenEnd = tokenStart;
    while (tokenEnd < n && !IsHeaderWhitespace(s[tokenEnd])) ++tokenEnd;

    TEncodedWord word;
    if (!FindEncodedWord(s, tokenStart, tokenEnd, word)) {
      flush();
      afterEncodedWord = false;
      pos = tokenEnd;
      continue;
    }
    const bool decodable = DecodeWordBytes(word.Encoding, word.Text, bytes);
    const bool adjacent = afterEncodedWord && word.Start == tokenStart;
    if (decodable && adjacent && pending.Active && TextIsSame(pending.CharSet, word.CharSet)) {
      pending.Bytes.insert(pending.Bytes.end(), bytes.begin(), bytes.end());
      pending.RawEnd = word.End;
    } else {
      flush();
      out.append(s.substr(copied, word.Start - copied));
      if (decodable) {
        pending.Active = true;
        pending.CharSet = word.CharSet;
        pending.Bytes.swap(bytes);
        pending.RawStart = word.Start;
        pending.RawEnd = word.End;
        pending.CutTo = adjacent ? lastWordEnd : out.size();
      } else {
        out.append(s.substr(word.Start, word.End - word.Start));
        lastWordEnd = out.size();
      }
    }
    copied = word.End;
    afterEncodedWord = true;
    pos = word.End;
  }
  flush();
  out.append(s.substr(copied));
  return out;
}

std::string EncodeAddressItem(TPxEMailAddressItem& item, char headerEncoding,
                              std::string_view mimeCharSet, bool useAddressForNameIfNameMissing) {
  if (useAddressForNameIfNameMissing && item.Name().empty()) item.SetName(item.Address());
  // An address carries no line break of any kind.
  std::string address = item.Address();
  for (char& c : address)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  const std::string& name = item.Name();
  if (name.empty()) return address;
  bool needsEncoding = false;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b >= 127) needsEncoding = true;
  }
  std::string out;
  if (needsEncoding) {
    out = EncodeHeader(name, "()[]<>:;.,@\\\"", headerEncoding, mimeCharSet);
  } else {
    out += '"';
    for (char c : name) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out.append(" <").append(address).append(">");
  return out;
}

std::string EncodeAddress(TPxEMailAddressList& list, char headerEncoding,
                          std::string_view mimeCharSet, bool useAddressForNameIfNameMissing) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) out += ", ";
    out += EncodeAddressItem(*list.Items(i), headerEncoding, mimeCharSet,
                             useAddressForNameIfNameMissing);
  }
  return out;
}

void DecodeAddress(TPxEMailAddressItem& item) {
  item.SetName(PxGlobalProtocols::UnquotedStr(DecodeHeader(item.Name())));
}

void DecodeAddresses(std::string_view header, TPxEMailAddressList& list) {
  list.SetEMailAddresses(header);
  for (int i = 0; i < list.Count(); ++i) DecodeAddress(*list.Items(i));
}

}  // namespace Praxo::PxCoderHeader
