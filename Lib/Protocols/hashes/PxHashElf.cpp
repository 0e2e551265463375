/*
 * Hashes bytes singly or in blocks through one shared step, so both routes agree.
 */
#include "Protocols/hashes/PxHashElf.h"

namespace Praxo {

namespace {

inline std::uint32_t ElfStep(std::uint32_t h, std::uint8_t byte) {
  h = (h << 4) + byte;
  // The top four bits fold into bits 4 to 7 and are cleared, keeping h below 2^28.
  std::uint32_t g = h & 0xF0000000u;
  if (g != 0) h ^= g >> 24;
  return h & ~g;
}

}  // namespace

void TPxHashElf::HashByte(std::uint32_t& value, std::uint8_t byte) {
  value = ElfStep(value, byte);
}

void TPxHashElf::HashBlock(std::uint32_t& value, const std::uint8_t* data, std::size_t count) {
  std::uint32_t h = value;
  for (std::size_t i = 0; i < count; ++i) h = ElfStep(h, data[i]);
  value = h;
}

}  // namespace Praxo
