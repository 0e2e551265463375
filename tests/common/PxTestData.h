// Test data and waits shared by every test program: reproducible random bytes, bytes carried one
// to one in text, memory-stream contents, and a bounded wait for a condition.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

namespace PxTest {

/// Reproducible random bytes: the same size and seed give the same bytes in every run.
inline Praxo::TPxBytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  Praxo::TPxBytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(generator());
  return out;
}

/// Text as bytes, one byte per char (what peers read and write).
inline Praxo::TPxBytes Bytes(std::string_view text) {
  return Praxo::TPxBytes(text.begin(), text.end());
}

/// Bytes as text, one char per byte.
inline std::string Text(const Praxo::TPxBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

/// Everything a memory stream holds, whatever its position.
inline std::string StreamText(Praxo::TMemoryStream& stream) {
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<std::size_t>(stream.Size()));
}

/// Replaces a memory stream's content with the data and rewinds it.
inline void Fill(Praxo::TMemoryStream& stream, std::string_view data) {
  stream.Clear();
  if (!data.empty()) stream.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  stream.SetPosition(0);
}
inline void Fill(Praxo::TMemoryStream& stream, const Praxo::TPxBytes& data) {
  Fill(stream, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

/// Polls the predicate every 5 ms until it holds or the limit passes; whether it held.
template <class Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace PxTest
