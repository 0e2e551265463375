// Byte helpers of the HMAC tests: repeated bytes, text as bytes, lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "PxTestData.h"
#include "system/PxGlobal.h"

namespace Praxo::HMACTest {

inline TPxBytes Repeat(std::uint8_t value, std::size_t count) {
  return TPxBytes(count, value);
}

using PxTest::Bytes;

inline std::string Hex(const TPxBytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace Praxo::HMACTest
