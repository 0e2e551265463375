// CRC-16 (reflected polynomial 0xA001, the ARC/IBM family, start value 0, no final step) and
// CRC-32 (reflected polynomial 0xEDB88320, IEEE 802.3: start all ones, complemented at the end).
#pragma once

#include <cstdint>

#include "Protocols/hashes/PxHash.h"

namespace Praxo {

class TPxHashCRC16 : public TPxHash16 {
 public:
  void HashStart(std::uint16_t& value) override { value = 0; }
  void HashByte(std::uint16_t& value, std::uint8_t byte) override;
  void HashBlock(std::uint16_t& value, const std::uint8_t* data, std::size_t count) override;
};

class TPxHashCRC32 : public TPxHash32 {
 public:
  void HashStart(std::uint32_t& value) override { value = 0xFFFFFFFFu; }
  void HashEnd(std::uint32_t& value) override { value = ~value; }
  void HashByte(std::uint32_t& value, std::uint8_t byte) override;
  void HashBlock(std::uint32_t& value, const std::uint8_t* data, std::size_t count) override;
};

}  // namespace Praxo
