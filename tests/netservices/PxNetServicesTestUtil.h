// Helpers of the naming, time and management tests: bytes as hexadecimal text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/PxConvert.h"
#include "system/PxTextEncoding.h"

namespace PxNetTest {

// Bytes from hexadecimal text ("30 26 02 01"); other characters are ignored.
inline Praxo::TPxBytes Hex(std::string_view text) {
  Praxo::TPxBytes out;
  int high = -1;
  for (char c : text) {
    int digit = Praxo::PxHexValue(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return out;
}

// Upper-case hexadecimal bytes separated by blanks.
inline std::string ToHex(const Praxo::TPxBytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    Praxo::PxAppendHex(out, b);
  }
  return out;
}

}  // namespace PxNetTest
