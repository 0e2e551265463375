/*
 * Updates running CRC-16 and CRC-32 registers from tables computed at compile time. Both work low
 * bit first: a byte is combined with the low end of the register while the rest shifts right. The
 * hash methods apply no start value and no final inversion, so data may be split between calls at
 * any point with the same result.
 */
#include "Protocols/PxHashCRC.h"

#include <array>
#include <cstring>

namespace Praxo {

namespace {

// Table k gives the CRC-32 register of a byte followed by k zero bytes, so that eight bytes are
// folded into the register at once (slicing by eight).
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCRC32Tables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight steps take one byte through the register, with the polynomial in bit-reversed form.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      std::uint32_t prev = tables[k - 1][i];
      // Moves the entry of the previous table on by one more zero byte.
      tables[k][i] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr std::array<std::uint16_t, 256> MakeCRC16Table() {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
    table[i] = static_cast<std::uint16_t>(c);
  }
  return table;
}

constexpr auto T32 = MakeCRC32Tables();
constexpr auto T16 = MakeCRC16Table();

inline std::uint32_t CRC32Bytes(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) crc = T32[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t CRC32Slice8(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  while (count >= 8) {
    // Shifts make the value independent of the machine's byte order and of alignment. The first
    // byte has seven bytes after it and so uses table 7; the eighth uses table 0.
    std::uint32_t lo =
        crc ^
        (static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24));
    crc = T32[7][lo & 0xFF] ^ T32[6][(lo >> 8) & 0xFF] ^ T32[5][(lo >> 16) & 0xFF] ^
          T32[4][lo >> 24] ^ T32[3][data[4]] ^ T32[2][data[5]] ^ T32[1][data[6]] ^ T32[0][data[7]];
    data += 8;
    count -= 8;
  }
  // Of 20 bytes, the loop takes 16 and this call the last 4.
  return CRC32Bytes(crc, data, count);
}

}  // namespace

void TPxHashCRC16::HashByte(std::uint16_t& value, std::uint8_t byte) {
  value = static_cast<std::uint16_t>(T16[(byte ^ value) & 0xFF] ^ (value >> 8));
}

void TPxHashCRC16::HashBlock(std::uint16_t& value, const std::uint8_t* data, std::size_t count) {
  std::uint16_t v = value;
  for (std::size_t i = 0; i < count; ++i) {
    v = static_cast<std::uint16_t>(T16[(data[i] ^ v) & 0xFF] ^ (v >> 8));
  }
  value = v;
}

void TPxHashCRC32::HashByte(std::uint32_t& value, std::uint8_t byte) {
  value = T32[0][(byte ^ value) & 0xFF] ^ (value >> 8);
}

void TPxHashCRC32::HashBlock(std::uint32_t& value, const std::uint8_t* data, std::size_t count) {
  value = CRC32Slice8(value, data, count);
}

}  // namespace Praxo
