// The ELF string hash of the System V ABI, as a 32-bit running sum starting at 0.
#pragma once

#include <cstdint>

#include "Protocols/hashes/PxHash.h"

namespace Praxo {

class TPxHashElf : public TPxHash32 {
 public:
  void HashStart(std::uint32_t& value) override { value = 0; }
  void HashByte(std::uint32_t& value, std::uint8_t byte) override;
  void HashBlock(std::uint32_t& value, const std::uint8_t* data, std::size_t count) override;
};

}  // namespace Praxo
