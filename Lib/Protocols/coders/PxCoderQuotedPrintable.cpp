#include "Protocols/coders/PxCoderQuotedPrintable.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "rtl/PxConvert.h"

namespace Praxo {

namespace {

// Output collected before it is written to the destination.
constexpr std::size_t FlushSize = 64 * 1024;

// For every byte its token as it is written inside a line: up to three characters and, in the
// top byte, their count. Safe characters ('!' to '~' without '=') and blanks and tabs stand for
// themselves; everything else is "=XX".
constexpr std::array<std::uint32_t, 256> Tokens = [] {
  std::array<std::uint32_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool plain = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
    if (plain)
      t[c] = c | (1u << 24);
    else
      t[c] = '=' | (std::uint32_t(PxHexDigits[c >> 4]) << 8) |
             (std::uint32_t(PxHexDigits[c & 15]) << 16) | (3u << 24);
  }
  return t;
}();

inline std::uint32_t EscapedToken(std::uint8_t c) {
  return '=' | (std::uint32_t(PxHexDigits[c >> 4]) << 8) |
         (std::uint32_t(PxHexDigits[c & 15]) << 16) | (3u << 24);
}

}  // namespace

void TPxEncoderQuotedPrintable::EncodeImpl(TStream* srcStream, TStream* destStream,
                                           std::int64_t bytes) {
  TPxBytes storage;
  const std::span<const std::uint8_t> in = PxCoder::TakeBytes(srcStream, bytes, storage);
  // Output lines are at most 76 bytes, so a buffer checked at every line end (soft or hard)
  // never runs over by more than one line.
  std::vector<std::uint8_t> buffer(FlushSize + 128);
  std::uint8_t* const start = buffer.data();
  std::uint8_t* const flushMark = start + FlushSize;
  std::uint8_t* o = start;
  auto flush = [&] {
    PxCoder::WriteBytes(destStream, start, static_cast<std::size_t>(o - start));
    o = start;
  };
  const std::size_t size = in.size();
  std::size_t pos = 0;
  while (pos < size) {
    // One source line: up to LF (a CR right before it belongs to the line break).
    std::size_t end = pos;
    if (const void* lf = std::memchr(in.data() + pos, '\n', size - pos))
      end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - in.data());
    else
      end = size;
    const std::size_t next = end < size ? end + 1 : end;
    if (end < size && end > pos && in[end - 1] == '\r') --end;

    unsigned running = 0;
    for (std::size_t k = pos; k < end; ++k) {
      const std::uint8_t c = in[k];
      std::uint32_t token = Tokens[c];
      // A '.' that begins an output line, and a blank or tab that ends the source line.
      if ((running == 0 && c == '.') || (k + 1 == end && (c == ' ' || c == '\t')))
        token = EscapedToken(c);
      std::memcpy(o, &token, 4);
      const unsigned length = token >> 24;
      o += length;
      running += length;
      if (running >= 70) {
        std::memcpy(o, "=\r\n", 3);
        o += 3;
        running = 0;
        if (o >= flushMark) flush();
      }
    }
    o[0] = '\r';
    o[1] = '\n';
    o += 2;
    if (o >= flushMark) flush();
    pos = next;
  }
  if (o != start) flush();
}

void TPxDecoderQuotedPrintable::DecodeImpl(TStream* srcStream, std::int64_t bytes) {
  TPxBytes storage;
  std::span<const std::uint8_t> in = PxCoder::TakeBytes(srcStream, bytes, storage);
  if (in.empty()) return;

  // Blanks and tabs before the final line break are dropped; the CR and LF bytes among them
  // keep their order after the text. Usually there are none and the input is used as it is.
  std::size_t textEnd = in.size();
  bool blanks = false;
  while (textEnd > 0) {
    const std::uint8_t c = in[textEnd - 1];
    if (c == ' ' || c == '\t')
      blanks = true;
    else if (c != '\r' && c != '\n')
      break;
    --textEnd;
  }
  if (blanks) {
    TPxBytes stripped(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(textEnd));
    for (std::size_t r = textEnd; r < in.size(); ++r)
      if (in[r] == '\r' || in[r] == '\n') stripped.push_back(in[r]);
    storage = std::move(stripped);
    in = {storage.data(), storage.size()};
  }

  const std::size_t size = in.size();
  const std::uint8_t* p = in.data();
  PxCoder::ReserveOutput(FStream, size);  // decoding never lengthens
  // Decoded bytes go out in pieces; a step writes at most three bytes beyond a copied run.
  std::vector<std::uint8_t> out(FlushSize + 8);
  std::uint8_t* const outEnd = out.data() + FlushSize;
  std::uint8_t* o = out.data();
  auto flush = [&] {
    if (FStream) PxCoder::WriteBytes(FStream, out.data(), static_cast<std::size_t>(o - out.data()));
    o = out.data();
  };
  std::size_t i = 0;
  // Skips one line break at i: CR LF, or a lone LF or CR. A second break after it is a line of
  // its own and stays.
  auto skipBreak = [&] {
    if (i < size && p[i] == '\n') {
      ++i;
    } else if (i < size && p[i] == '\r') {
      ++i;
      if (i < size && p[i] == '\n') ++i;
    }
  };
  auto isBreak = [&](std::size_t k) { return k < size && (p[k] == '\r' || p[k] == '\n'); };
  while (i < size) {
    // Copy the run up to the next '='.
    const void* eq = std::memchr(p + i, '=', size - i);
    const std::size_t stop =
        eq ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(eq) - p) : size;
    while (i < stop) {
      const std::size_t n = std::min<std::size_t>(stop - i, static_cast<std::size_t>(outEnd - o));
      std::memcpy(o, p + i, n);
      o += n;
      i += n;
      if (o >= outEnd) flush();
    }
    if (i >= size) break;
    ++i;  // the '='
    int value = 0;
    int digits = 0;
    while (digits < 2 && i < size) {
      const int h = PxHexValue(static_cast<char>(p[i]));
      if (h < 0) break;
      value = value * 16 + h;
      ++digits;
      ++i;
    }
    if (digits == 0) {
      // A soft line break (or a stray '=', which is dropped).
      skipBreak();
    } else if (value == ' ' && isBreak(i)) {
      *o++ = ' ';
      *o++ = '\r';
      *o++ = '\n';
      skipBreak();
    } else {
      *o++ = static_cast<std::uint8_t>(value);
    }
    if (o >= outEnd) flush();
  }
  flush();
}

}  // namespace Praxo
