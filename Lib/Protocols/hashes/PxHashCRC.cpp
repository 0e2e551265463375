#include "Protocols/hashes/PxHashCRC.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define PRAXO_CRC32_CLMUL 1
#endif

namespace Praxo {

namespace {

// Table k gives the CRC-32 register of a byte followed by k zero bytes, so that eight bytes are
// folded into the register at once (slicing by eight).
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeCRC32Tables() {
  std::array<std::array<std::uint32_t, 256>, 8> tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    tables[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) {
      std::uint32_t prev = tables[k - 1][i];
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
    std::uint32_t lo =
        crc ^
        (static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24));
    crc = T32[7][lo & 0xFF] ^ T32[6][(lo >> 8) & 0xFF] ^ T32[5][(lo >> 16) & 0xFF] ^
          T32[4][lo >> 24] ^ T32[3][data[4]] ^ T32[2][data[5]] ^ T32[1][data[6]] ^ T32[0][data[7]];
    data += 8;
    count -= 8;
  }
  return CRC32Bytes(crc, data, count);
}

#ifdef PRAXO_CRC32_CLMUL
// Carry-less multiplication folds 64 bytes at a time (four 128-bit lanes), then the lanes into
// one; each fold keeps the value the same modulo the polynomial. The last 128 bits are then
// pending message bytes whose CRC, taken from a register of 0, is the CRC of everything folded.
// The constants are x^(512 + 32), x^(512 - 32), x^(128 + 32) and x^(128 - 32) modulo the
// polynomial, bit-reflected and shifted left by one, as the reflected CRC needs.
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse2"))) std::uint32_t CRC32Clmul(std::uint32_t crc,
                                                                const std::uint8_t* data,
                                                                std::size_t count) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596LL, 0x154442bd4LL);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009eLL, 0x1751997d0LL);
  auto load = [](const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  };
  __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(data + 16);
  __m128i x3 = load(data + 32);
  __m128i x4 = load(data + 48);
  data += 64;
  count -= 64;
  while (count >= 64) {
    x1 = _mm_xor_si128(Fold(x1, k1k2), load(data));
    x2 = _mm_xor_si128(Fold(x2, k1k2), load(data + 16));
    x3 = _mm_xor_si128(Fold(x3, k1k2), load(data + 32));
    x4 = _mm_xor_si128(Fold(x4, k1k2), load(data + 48));
    data += 64;
    count -= 64;
  }
  x1 = _mm_xor_si128(Fold(x1, k3k4), x2);
  x1 = _mm_xor_si128(Fold(x1, k3k4), x3);
  x1 = _mm_xor_si128(Fold(x1, k3k4), x4);
  while (count >= 16) {
    x1 = _mm_xor_si128(Fold(x1, k3k4), load(data));
    data += 16;
    count -= 16;
  }
  std::uint8_t pending[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(pending), x1);
  return CRC32Slice8(CRC32Slice8(0, pending, 16), data, count);
}

bool ProcessorHasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}

const bool GHasClmul = ProcessorHasClmul();
#endif

// Below this the table is as fast as setting up the folding.
constexpr std::size_t ClmulMinimum = 128;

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
#ifdef PRAXO_CRC32_CLMUL
  if (count >= ClmulMinimum && GHasClmul) {
    value = CRC32Clmul(value, data, count);
    return;
  }
#endif
  value = CRC32Slice8(value, data, count);
}

}  // namespace Praxo
