// Helpers of the naming, time and management tests: bytes as hexadecimal text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "system/PxTextEncoding.h"

namespace PxNetTest {

// Bytes from hexadecimal text ("30 26 02 01"); blanks are ignored.
inline Praxo::TPxBytes Hex(std::string_view text) {
  Praxo::TPxBytes out;
  int high = -1;
  for (char c : text) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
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

inline std::string ToHex(const Praxo::TPxBytes& bytes) {
  std::string out;
  char digits[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, out.empty() ? "%02X" : " %02X", b);
    out += digits;
  }
  return out;
}

}  // namespace PxNetTest
