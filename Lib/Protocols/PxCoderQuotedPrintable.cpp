#include "Protocols/PxCoderQuotedPrintable.h"

#include <array>
#include <vector>

namespace Praxo {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Output collected before it is written to the destination.
constexpr std::size_t kFlushSize = 64 * 1024;

// The characters written unchanged anywhere: '!' to '~' without '='.
constexpr std::array<bool, 256> kSafe = [] {
  std::array<bool, 256> t{};
  for (int c = 33; c <= 126; ++c) t[c] = c != '=';
  return t;
}();

// Value of a hexadecimal digit, or -1.
inline int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

void TPxEncoderQuotedPrintable::Encode(TStream* srcStream, TStream* destStream,
                                       std::int64_t bytes) {
  const TPxBytes in = PxCoder::ReadBytesToTake(srcStream, bytes);
  std::vector<std::uint8_t> out;
  out.reserve(kFlushSize + 256);
  const std::size_t size = in.size();
  std::size_t pos = 0;
  while (pos < size) {
    // One source line: up to LF (a CR right before it belongs to the line break).
    std::size_t end = pos;
    while (end < size && in[end] != '\n') ++end;
    const std::size_t next = end < size ? end + 1 : end;
    if (end < size && end > pos && in[end - 1] == '\r') --end;

    int running = 0;
    for (std::size_t k = pos; k < end; ++k) {
      const std::uint8_t c = in[k];
      if ((kSafe[c] && !(c == '.' && running == 0)) || ((c == ' ' || c == '\t') && k + 1 < end)) {
        out.push_back(c);
        running += 1;
      } else {
        out.push_back('=');
        out.push_back(static_cast<std::uint8_t>(kHexDigits[c >> 4]));
        out.push_back(static_cast<std::uint8_t>(kHexDigits[c & 15]));
        running += 3;
      }
      if (running >= 70) {
        out.push_back('=');
        out.push_back('\r');
        out.push_back('\n');
        running = 0;
      }
    }
    out.push_back('\r');
    out.push_back('\n');
    if (out.size() >= kFlushSize) {
      PxCoder::WriteBytes(destStream, out.data(), out.size());
      out.clear();
    }
    pos = next;
  }
  if (!out.empty()) PxCoder::WriteBytes(destStream, out.data(), out.size());
}

void TPxDecoderQuotedPrintable::Decode(TStream* srcStream, std::int64_t bytes) {
  TPxBytes in = PxCoder::ReadBytesToTake(srcStream, bytes);
  if (in.empty()) return;

  // Blanks and tabs before the final line break are dropped; the CR and LF bytes among them
  // keep their order after the text.
  std::size_t textEnd = in.size();
  while (textEnd > 0) {
    const std::uint8_t c = in[textEnd - 1];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
    --textEnd;
  }
  {
    std::size_t w = textEnd;
    for (std::size_t r = textEnd; r < in.size(); ++r)
      if (in[r] == '\r' || in[r] == '\n') in[w++] = in[r];
    in.resize(w);
  }

  const std::size_t size = in.size();
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::size_t i = 0;
  auto isBreak = [&](std::size_t k) { return k < size && (in[k] == '\r' || in[k] == '\n'); };
  while (i < size) {
    const std::uint8_t c = in[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;  // the '='
    int value = 0;
    int digits = 0;
    while (digits < 2 && i < size) {
      const int h = HexValue(in[i]);
      if (h < 0) break;
      value = value * 16 + h;
      ++digits;
      ++i;
    }
    if (digits == 0) {
      // A soft line break (or a stray '=', which is dropped).
      for (int k = 0; k < 2 && isBreak(i); ++k) ++i;
    } else if (value == ' ' && isBreak(i)) {
      out.push_back(' ');
      out.push_back('\r');
      out.push_back('\n');
      for (int k = 0; k < 2 && isBreak(i); ++k) ++i;
    } else {
      out.push_back(static_cast<std::uint8_t>(value));
    }
  }
  if (FStream) PxCoder::WriteBytes(FStream, out.data(), out.size());
}

}  // namespace Praxo
