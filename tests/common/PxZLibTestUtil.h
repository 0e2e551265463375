// Data and stream helpers of the zlib tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace Praxo::ZLibTest {

// Text-like bytes (words and line breaks) that compress well.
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

// Random bytes that do not compress.
inline TPxBytes RandomData(std::size_t size, unsigned seed = 2) {
  std::mt19937 gen(seed);
  TPxBytes out(size);
  for (auto& b : out) b = std::uint8_t(gen());
  return out;
}

// Half text, half random: both kinds of deflate block.
inline TPxBytes MixedData(std::size_t size, unsigned seed = 3) {
  TPxBytes out = TextData(size / 2, seed);
  TPxBytes tail = RandomData(size - out.size(), seed);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

inline void Fill(TMemoryStream& stream, const TPxBytes& data) {
  stream.Clear();
  if (!data.empty()) stream.WriteBuffer(data.data(), std::int64_t(data.size()));
  stream.SetPosition(0);
}

inline TPxBytes Content(TMemoryStream& stream) {
  const std::uint8_t* p = stream.Memory();
  return TPxBytes(p, p + stream.Size());
}

inline std::string AsString(const TPxBytes& b) {
  return std::string(b.begin(), b.end());
}

inline TPxBytes AsBytes(const std::string& s) {
  return TPxBytes(s.begin(), s.end());
}

}  // namespace Praxo::ZLibTest
