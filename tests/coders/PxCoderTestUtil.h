// Shared pieces of the coder tests: reproducible random data and byte/text conversions.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace Praxo::CoderTest {

inline TPxBytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 gen(seed);
  TPxBytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// Bytes carried one to one in a std::string (what the peers read and write).
inline std::string Raw(const TPxBytes& b) {
  return std::string(b.begin(), b.end());
}
inline TPxBytes Bytes(std::string_view s) {
  return TPxBytes(s.begin(), s.end());
}

inline std::string StreamText(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

inline void Fill(TMemoryStream& s, std::string_view data) {
  s.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  s.SetPosition(0);
}

}  // namespace Praxo::CoderTest
