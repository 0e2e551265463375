// Data and stream helpers of the zlib tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "PxTestData.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace Praxo::ZLibTest {

/// Text-like bytes (words and line breaks) that compress well.
inline TPxBytes TextData(std::size_t size, unsigned seed = 1) {
  static const char* const words[] = {"the ",  "quick ",  "brown ",   "fox ",   "jumps ",
                                      "over ", "lazy ",   "dog ",     "zlib ",  "stream ",
                                      "data ", "header ", "window\n", "block ", "\r\n"};
  std::mt19937 gen(seed);
  TPxBytes out;
  out.reserve(size);
  while (out.size() < size) {
    const char* w = words[gen() % 15];
    for (const char* p = w; *p && out.size() < size; ++p) out.push_back(std::uint8_t(*p));
  }
  return out;
}

/// Random bytes that do not compress.
inline TPxBytes RandomData(std::size_t size, unsigned seed = 2) {
  return PxTest::RandomBytes(size, seed);
}

/// Half text, half random: both kinds of deflate block.
inline TPxBytes MixedData(std::size_t size, unsigned seed = 3) {
  TPxBytes out = TextData(size / 2, seed);
  TPxBytes tail = RandomData(size - out.size(), seed);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

using PxTest::Fill;

inline TPxBytes Content(TMemoryStream& stream) {
  const std::uint8_t* p = stream.Memory();
  return TPxBytes(p, p + stream.Size());
}

using PxTest::Bytes;
using PxTest::Text;

}  // namespace Praxo::ZLibTest
