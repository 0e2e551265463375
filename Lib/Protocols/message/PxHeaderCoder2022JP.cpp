/*
 * Converts between ISO-2022-JP, whose escape sequences switch between ASCII and two-byte JIS X
 * 0208, and Shift-JIS bytes carried one per character. Each direction keeps one flag for the
 * current mode and maps character pairs by arithmetic; the kana tables serve encoding only.
 * Nothing is kept between calls, and the charset argument of both conversions is ignored. Encoding
 * drops characters it cannot map instead of raising.
 */
#include "Protocols/message/PxHeaderCoder2022JP.h"

#include <array>
#include <cstdint>
#include <vector>

#include "system/PxGlobal.h"

namespace Praxo {

namespace {

constexpr std::uint8_t ESC = 27;

// JIS X 0208 codes of the half-width katakana 0xA1 to 0xDF of Shift-JIS.
constexpr std::array<std::uint16_t, 63> GKanaToJIS = {
    0x2123, 0x2156, 0x2157, 0x2122, 0x2126, 0x2572, 0x2521, 0x2523, 0x2525, 0x2527, 0x2529,
    0x2563, 0x2565, 0x2567, 0x2543, 0x213C, 0x2522, 0x2524, 0x2526, 0x2528, 0x252A, 0x252B,
    0x252D, 0x252F, 0x2531, 0x2533, 0x2535, 0x2537, 0x2539, 0x253B, 0x253D, 0x253F, 0x2541,
    0x2544, 0x2546, 0x2548, 0x254A, 0x254B, 0x254C, 0x254D, 0x254E, 0x254F, 0x2552, 0x2555,
    0x2558, 0x255B, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2564, 0x2566, 0x2568, 0x2569,
    0x256A, 0x256B, 0x256C, 0x256D, 0x256F, 0x2573, 0x212B, 0x212C};

// The voiced form of a half-width kana (0 when it has none).
std::uint16_t VoicedForm(char32_t kana) {
  // The first entry belongs to 0xB6 and the last to 0xC4, so the range test below must keep
  // matching the array's size.
  static constexpr std::array<std::uint16_t, 15> kaToTo = {
      0x252C, 0x252E, 0x2530, 0x2532, 0x2534, 0x2536, 0x2538, 0x253A,
      0x253C, 0x253E, 0x2540, 0x2542, 0x2545, 0x2547, 0x2549};
  static constexpr std::array<std::uint16_t, 5> haToHo = {0x2550, 0x2553, 0x2556, 0x2559, 0x255C};
  if (kana == 0xB3) return 0x2574;
  if (kana >= 0xB6 && kana <= 0xC4) return kaToTo[kana - 0xB6];
  if (kana >= 0xCA && kana <= 0xCE) return haToHo[kana - 0xCA];
  return 0;
}

// The characters of UTF-8 text as code points (each stands for one Shift-JIS byte when below
// 256).
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(DecodeUTF8(text, pos));
  return out;
}

}  // namespace

std::string TPxHeaderCoder2022JP::Decode(std::string_view, const TPxBytes& data) {
  TPxBytes out;
  out.reserve(data.size());
  bool twoByte = false;
  const std::size_t n = data.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t b = data[i];
    if (b == ESC) {
      if (i + 2 < n) {
        if (data[i + 1] == '$' && data[i + 2] == 'B')
          twoByte = true;
        else if (data[i + 1] == '(' && data[i + 2] == 'B')
          twoByte = false;
        i += 3;
      } else {
        // An escape too close to the end to be a full sequence is dropped alone; the byte after it
        // is then read as data.
        ++i;
      }
      continue;
    }
    // A single byte left over at the end in two-byte mode falls through and is copied unchanged.
    if (twoByte && i + 1 < n) {
      const unsigned j1 = b;
      const unsigned j2 = data[i + 1];
      // Two JIS rows share one Shift-JIS lead byte, and rows from 95 on continue at 0xE0. Example:
      // 0x24 0x22 gives 17 + 113 = 0x82, and as the row is even, 0x22 + 126 = 0xA0.
      const unsigned s1 = ((j1 - 1) >> 1) + (j1 < 95 ? 113 : 177);
      // Odd rows take the lower trail bytes; the step from 31 to 32 at 96 skips 0x7F, which is no
      // Shift-JIS trail byte.
      const unsigned s2 = j2 + ((j1 & 1) ? (j2 < 96 ? 31 : 32) : 126);
      out.push_back(static_cast<std::uint8_t>(s1 & 0xFF));
      out.push_back(static_cast<std::uint8_t>(s2 & 0xFF));
      i += 2;
      continue;
    }
    out.push_back(b);
    ++i;
  }
  return PraxoTextEncoding_8Bit()->GetString(out);
}

TPxBytes TPxHeaderCoder2022JP::Encode(std::string_view, std::string_view data) {
  const std::vector<char32_t> chars = CodePoints(data);
  TPxBytes out;
  out.reserve(chars.size() + 8);
  bool twoByte = false;
  auto toTwoByte = [&] {
    if (twoByte) return;
    out.insert(out.end(), {ESC, '$', 'B'});
    twoByte = true;
  };
  auto putCode = [&](unsigned code) {
    out.push_back(static_cast<std::uint8_t>(code >> 8));
    out.push_back(static_cast<std::uint8_t>(code & 0xFF));
  };
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i < n;) {
    const char32_t c = chars[i];
    if (c < 0x80) {
      // ASCII has to follow the escape back to single bytes, or a reader would take it as half of
      // a pair.
      if (twoByte) {
        out.insert(out.end(), {ESC, '(', 'B'});
        twoByte = false;
      }
      out.push_back(static_cast<std::uint8_t>(c));
      ++i;
    } else if (c > 0xFF || c == 0x80 || c == 0xA0 || c >= 0xFD) {
      ++i;  // no Shift-JIS lead byte
    } else if (c >= 0xF0) {
      i += 2;  // user-defined area: the pair is dropped
    } else if (c >= 0xA1 && c <= 0xDF) {
      unsigned code = GKanaToJIS[c - 0xA1];
      ++i;
      if (i < n) {
        const std::uint16_t voiced = VoicedForm(c);
        // A sound mark is consumed only when it joins: 0xB6 0xDE becomes 0x252C. Otherwise it
        // stays for the next round and gets its own code.
        if (chars[i] == 0xDE && voiced != 0) {
          code = voiced;
          // The range admits only the 0xCA to 0xCE kana, whose semi-voiced code directly follows
          // the voiced one: 0xCA 0xDF becomes 0x2551.
          ++i;
        } else if (chars[i] == 0xDF && voiced >= 0x2550 && voiced <= 0x255C) {
          code = voiced + 1u;
          ++i;
        }
      }
      toTwoByte();
      putCode(code);
    } else {
      // A lead byte (0x81-0x9F, 0xE0-0xEF) and its trail.
      const unsigned rowBase = c <= 0x9F ? 0x21 + 2 * (c - 0x81) : 0x5F + 2 * (c - 0xE0);
      // Leaving the loop here still reaches the closing escape below.
      if (i + 1 >= n) break;  // a lead byte without trail is dropped
      const char32_t t = chars[i + 1];
      i += 2;
      unsigned offset = 0;
      unsigned cell = 0;
      if (t >= 0x40 && t <= 0x7E) {
        cell = t - 0x40 + 0x21;
      } else if (t >= 0x80 && t <= 0x9E) {
        cell = t - 0x80 + 0x60;
      } else if (t >= 0x9F && t <= 0xFC) {
        offset = 1;
        cell = t - 0x9F + 0x21;
      } else {
        continue;  // not a trail byte: the pair is dropped
      }
      // Switching only once the pair is known to be valid keeps dropped pairs from leaving an
      // escape behind. Example: 0x82 0xA0 has rowBase 0x23, offset 1 and cell 0x22, giving 0x24
      // 0x22.
      toTwoByte();
      out.push_back(static_cast<std::uint8_t>(rowBase + offset));
      out.push_back(static_cast<std::uint8_t>(cell));
    }
  }
  // The text must end in ASCII mode, so that whatever follows it is not read as two-byte codes.
  if (twoByte) out.insert(out.end(), {ESC, '(', 'B'});
  return out;
}

bool TPxHeaderCoder2022JP::CanHandle(std::string_view charSet) {
  return TextIsSame(charSet, "ISO-2022-JP");
}

TPxHeaderCoderClass TPxHeaderCoder2022JP::ClassInfo() {
  return PxHeaderCoderClassOf<TPxHeaderCoder2022JP>("TPxHeaderCoder2022JP");
}

}  // namespace Praxo
