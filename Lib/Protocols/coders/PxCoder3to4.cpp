#include "Protocols/coders/PxCoder3to4.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PX_CODER_X86 1
#endif

namespace Praxo {

namespace {

// Input bytes per piece of the streaming encoder (a multiple of three): keeps the working
// buffers in the cache.
constexpr std::size_t EncodePiece = 3 * 16384;

// Long inputs go through the 12-bit pair table; short ones are not worth building it.
constexpr std::size_t PairTableThreshold = 768;
constexpr std::size_t FastTableThreshold = 256;

constexpr std::uint32_t Invalid = 0x01000000u;

inline std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

constexpr std::string_view StandardBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

#ifdef PX_CODER_X86
// Base64 of the standard alphabet, twelve bytes (read as sixteen) to sixteen characters per
// round: the bytes are spread to one 6-bit value per character, and each value is turned into
// its character by adding the offset of its range ('A', 'a', '0', '+', '/').
__attribute__((target("ssse3"))) std::size_t EncodeStandardSSSE3(const std::uint8_t* in,
                                                                 std::size_t size,
                                                                 std::uint8_t* out) {
  const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
  const __m128i maskHigh = _mm_set1_epi32(0x0fc0fc00);
  const __m128i mulHigh = _mm_set1_epi32(0x04000040);
  const __m128i maskLow = _mm_set1_epi32(0x003f03f0);
  const __m128i mulLow = _mm_set1_epi32(0x01000010);
  const __m128i offsets =
      _mm_setr_epi8(71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 65, 0, 0);
  std::size_t i = 0;
  std::uint8_t* o = out;
  for (; i + 16 <= size; i += 12, o += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    v = _mm_shuffle_epi8(v, spread);
    const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, maskHigh), mulHigh);
    const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, maskLow), mulLow);
    const __m128i values = _mm_or_si128(high, low);
    // 0..25 -> 13, 26..51 -> 0, 52..61 -> 1..10, 62 -> 11, 63 -> 12.
    __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
    const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), values);
    range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
    const __m128i chars = _mm_add_epi8(values, _mm_shuffle_epi8(offsets, range));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), chars);
  }
  return i;
}

// The reverse for the skipping decoder: sixteen characters to twelve bytes per round while
// all sixteen are in the alphabet. The whole groups before a character outside it are kept too,
// and when a line break (CR and LF, as between the lines of a body) follows them, it is skipped
// and the rounds go on: no group is unfinished there. Stops anywhere else (a group cut by a
// character outside the alphabet, padding, fewer than sixteen characters left); the characters
// consumed go to used, the bytes written are returned.
// Validity: a character is in the alphabet unless its low nibble's row and its high nibble's
// class share a bit. Value: the character plus the offset of its range.
__attribute__((target("ssse3"))) std::size_t DecodeStandardSSSE3(const std::uint8_t* in,
                                                                 std::size_t size,
                                                                 std::uint8_t* out,
                                                                 std::size_t room,
                                                                 std::size_t& used) {
  const __m128i lowRows = _mm_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                        0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m128i highClasses = _mm_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m128i offsets = _mm_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i slash = _mm_set1_epi8(0x2F);
  const __m128i zero = _mm_setzero_si128();
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  std::size_t i = 0;
  std::size_t o = 0;
  while (i + 16 <= size && o + 16 <= room) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i high = _mm_and_si128(_mm_srli_epi32(c, 4), nibble);
    const __m128i low = _mm_and_si128(c, nibble);
    const __m128i bad =
        _mm_and_si128(_mm_shuffle_epi8(lowRows, low), _mm_shuffle_epi8(highClasses, high));
    const unsigned outside = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero))) & 0xFFFFu;
    // '/' shares its high nibble with '+': it takes the offset one row up.
    const __m128i row = _mm_add_epi8(high, _mm_cmpeq_epi8(c, slash));
    const __m128i values = _mm_add_epi8(c, _mm_shuffle_epi8(offsets, row));
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    // All twelve bytes are stored; only those of whole groups in the alphabet are counted.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_shuffle_epi8(groups, pack));
    if (outside == 0) {
      i += 16;
      o += 12;
      continue;
    }
    const auto valid = static_cast<std::size_t>(std::countr_zero(outside));
    i += valid / 4 * 4;
    o += valid / 4 * 3;
    const std::size_t before = i;
    while (i < size && (in[i] == '\r' || in[i] == '\n')) ++i;
    if (i == before) break;
  }
  used = i;
  return o;
}

bool HasSSSE3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

// ---- TPxEncoder3to4 ----------------------------------------------------------------------------

void TPxEncoder3to4::SetCodingTable(std::string_view alphabet) {
  FCodingTable.assign(alphabet.begin(), alphabet.end());
  FPairTable.reset();
  FStandardAlphabet = alphabet == StandardBase64;
}

void TPxEncoder3to4::BuildPairTable() {
  FPairTable = std::make_unique<std::uint16_t[]>(4096);
  const std::uint8_t* t = FCodingTable.data();
  for (unsigned v = 0; v < 4096; ++v) {
    const std::uint8_t pair[2] = {t[v >> 6], t[v & 63]};
    std::memcpy(&FPairTable[v], pair, 2);
  }
}

std::size_t TPxEncoder3to4::EncodeBlock(const std::uint8_t* in, std::size_t size,
                                        std::uint8_t* out) {
  PX_ASSERT(FCodingTable.size() >= 64);
  const std::uint8_t* t = FCodingTable.data();
  std::uint8_t* o = out;
  std::size_t i = 0;
#ifdef PX_CODER_X86
  if (FStandardAlphabet && size >= 16 && HasSSSE3()) {
    i = EncodeStandardSSSE3(in, size, out);
    o = out + i / 3 * 4;
  }
#endif
  if (std::endian::native == std::endian::little && size - i >= PairTableThreshold) {
    if (!FPairTable) BuildPairTable();
    const std::uint16_t* pt = FPairTable.get();
    // Six input bytes (read as eight) give eight characters; two such runs per round keep
    // the table loads independent of each other.
    for (; i + 14 <= size; i += 12, o += 16) {
      const std::uint64_t x = LoadBigEndian64(in + i) >> 16;
      const std::uint64_t y = LoadBigEndian64(in + i + 6) >> 16;
      const std::uint64_t w =
          std::uint64_t(pt[(x >> 36) & 0xFFF]) | (std::uint64_t(pt[(x >> 24) & 0xFFF]) << 16) |
          (std::uint64_t(pt[(x >> 12) & 0xFFF]) << 32) | (std::uint64_t(pt[x & 0xFFF]) << 48);
      const std::uint64_t v =
          std::uint64_t(pt[(y >> 36) & 0xFFF]) | (std::uint64_t(pt[(y >> 24) & 0xFFF]) << 16) |
          (std::uint64_t(pt[(y >> 12) & 0xFFF]) << 32) | (std::uint64_t(pt[y & 0xFFF]) << 48);
      std::memcpy(o, &w, 8);
      std::memcpy(o + 8, &v, 8);
    }
    for (; i + 8 <= size; i += 6, o += 8) {
      const std::uint64_t x = LoadBigEndian64(in + i) >> 16;
      const std::uint64_t w =
          std::uint64_t(pt[(x >> 36) & 0xFFF]) | (std::uint64_t(pt[(x >> 24) & 0xFFF]) << 16) |
          (std::uint64_t(pt[(x >> 12) & 0xFFF]) << 32) | (std::uint64_t(pt[x & 0xFFF]) << 48);
      std::memcpy(o, &w, 8);
    }
  }
  for (; i + 3 <= size; i += 3, o += 4) {
    const std::uint32_t v =
        (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
    o[0] = t[v >> 18];
    o[1] = t[(v >> 12) & 63];
    o[2] = t[(v >> 6) & 63];
    o[3] = t[v & 63];
  }
  const std::size_t rest = size - i;
  if (rest > 0) {
    const std::uint8_t b1 = in[i];
    const std::uint8_t b2 = rest > 1 ? in[i + 1] : 0;
    o[0] = t[b1 >> 2];
    o[1] = t[((b1 << 4) & 63) | (b2 >> 4)];
    o[2] = rest > 1 ? t[(b2 << 2) & 63] : static_cast<std::uint8_t>(FFillChar);
    o[3] = static_cast<std::uint8_t>(FFillChar);
    o += 4;
  }
  return static_cast<std::size_t>(o - out);
}

void TPxEncoder3to4::EncodeImpl(TStream* srcStream, TStream* destStream, std::int64_t bytes) {
  PX_ASSERT(!FCodingTable.empty());
  PxCoder::TByteSource source(srcStream, bytes);
  std::size_t inPlace = 0;
  if (const std::uint8_t* p = source.TakeInPlace(inPlace)) {
    // A memory stream is coded where it lies, piece by piece into a buffer in the cache.
    PxCoder::ReserveOutput(destStream, (inPlace + 2) / 3 * 4);
    std::vector<std::uint8_t> out(std::min(inPlace, EncodePiece) / 3 * 4 + 4);
    for (std::size_t at = 0; at < inPlace; at += EncodePiece) {
      const std::size_t n = std::min(EncodePiece, inPlace - at);
      PxCoder::WriteBytes(destStream, out.data(), EncodeBlock(p + at, n, out.data()));
    }
    return;
  }
  // Pieces are a multiple of three bytes so that only the last group can be short.
  std::size_t piece = PxCoder::PieceSize(srcStream, bytes, EncodePiece);
  piece = (piece + 2) / 3 * 3;
  std::vector<std::uint8_t> in(piece);
  std::vector<std::uint8_t> out(piece / 3 * 4);
  for (;;) {
    const std::size_t n = source.Read(in.data(), in.size());
    if (n == 0) break;
    PxCoder::WriteBytes(destStream, out.data(), EncodeBlock(in.data(), n, out.data()));
    if (n < in.size()) break;
  }
}

// ---- TPxDecoder4to3 ----------------------------------------------------------------------------

void TPxDecoder4to3::ConstructDecodeTable(std::string_view codingTable,
                                          TPxDecodeTable& decodeArray) {
  decodeArray.fill(255);
  for (std::size_t i = 0; i < codingTable.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(codingTable[i]);
    if (c >= 1 && c <= 127) decodeArray[c] = static_cast<std::uint8_t>(i);
  }
}

void TPxDecoder4to3::SetCodingTable(std::string_view alphabet, const TPxDecodeTable& decodeTable) {
  FCodingTable.assign(alphabet.begin(), alphabet.end());
  FDecodeTable = decodeTable;
  FFastTable.reset();
  TPxDecodeTable standard;
  ConstructDecodeTable(StandardBase64, standard);
  FStandardAlphabet = alphabet == StandardBase64 && decodeTable == standard;
}

void TPxDecoder4to3::BuildFastTable(bool skipping) {
  FFastTable = std::make_unique<std::uint32_t[]>(4 * 256);
  FFastSkips = skipping;
  for (unsigned c = 0; c < 256; ++c) {
    const std::uint8_t v = FDecodeTable[c];
    for (unsigned k = 0; k < 4; ++k) {
      const unsigned shift = 18 - 6 * k;
      std::uint32_t entry;
      if (v < 64)
        entry = std::uint32_t(v) << shift;
      else
        entry = skipping ? Invalid : (63u << shift);
      FFastTable[k * 256 + c] = entry;
    }
  }
}

std::size_t TPxDecoder4to3::DecodeGroups(const std::uint8_t* in, std::size_t size,
                                         std::uint8_t* out, bool ignoreFill) {
  const std::size_t groups = size / 4;
  std::uint8_t* o = out;
  if (groups * 4 >= FastTableThreshold) {
    if (!FFastTable || FFastSkips) BuildFastTable(false);
    const std::uint32_t* t0 = FFastTable.get();
    const std::uint32_t* t1 = t0 + 256;
    const std::uint32_t* t2 = t0 + 512;
    const std::uint32_t* t3 = t0 + 768;
    for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
      const std::uint32_t x = t0[in[0]] | t1[in[1]] | t2[in[2]] | t3[in[3]];
      o[0] = static_cast<std::uint8_t>(x >> 16);
      o[1] = static_cast<std::uint8_t>(x >> 8);
      o[2] = static_cast<std::uint8_t>(x);
    }
  } else {
    auto value = [this](std::uint8_t c) -> std::uint32_t {
      const std::uint8_t v = FDecodeTable[c];
      return v < 64 ? v : 63;
    };
    for (std::size_t g = 0; g < groups; ++g, in += 4, o += 3) {
      const std::uint32_t x =
          (value(in[0]) << 18) | (value(in[1]) << 12) | (value(in[2]) << 6) | value(in[3]);
      o[0] = static_cast<std::uint8_t>(x >> 16);
      o[1] = static_cast<std::uint8_t>(x >> 8);
      o[2] = static_cast<std::uint8_t>(x);
    }
  }
  std::size_t written = static_cast<std::size_t>(o - out);
  if (!ignoreFill && groups > 0) {
    const auto fill = static_cast<std::uint8_t>(FFillChar);
    if (in[-1] == fill) {
      written -= (in[-2] == fill) ? 2 : 1;
    }
  }
  return written;
}

std::size_t TPxDecoder4to3::DecodeSkipping(const std::uint8_t* in, std::size_t size,
                                           std::uint8_t* out, std::size_t room,
                                           std::uint8_t* pending, int& pendingCount) {
  if (!FFastTable || !FFastSkips) BuildFastTable(true);
  const std::uint32_t* t0 = FFastTable.get();
  const std::uint32_t* t1 = t0 + 256;
  const std::uint32_t* t2 = t0 + 512;
  const std::uint32_t* t3 = t0 + 768;
  const auto fill = static_cast<std::uint8_t>(FFillChar);
  std::uint8_t* o = out;
  std::size_t i = 0;
  while (i < size) {
    if (pendingCount == 0) {
#ifdef PX_CODER_X86
      if (FStandardAlphabet && size - i >= 16 && HasSSSE3()) {
        std::size_t used = 0;
        o += DecodeStandardSSSE3(in + i, size - i, o, room - static_cast<std::size_t>(o - out),
                                 used);
        i += used;
      }
#endif
      // Whole groups of alphabet characters: the common case. Two groups at a time give six
      // bytes, stored as eight (the two beyond are overwritten later or never counted).
      if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= size && static_cast<std::size_t>(o - out) + 8 <= room; i += 8, o += 6) {
          const std::uint32_t x0 = t0[in[i]] | t1[in[i + 1]] | t2[in[i + 2]] | t3[in[i + 3]];
          const std::uint32_t x1 = t0[in[i + 4]] | t1[in[i + 5]] | t2[in[i + 6]] | t3[in[i + 7]];
          if ((x0 | x1) & 0xFF000000u) break;
          const std::uint64_t w = __builtin_bswap64(((std::uint64_t(x0) << 24) | x1) << 16);
          std::memcpy(o, &w, 8);
        }
      }
      for (; i + 4 <= size; i += 4, o += 3) {
        const std::uint32_t x = t0[in[i]] | t1[in[i + 1]] | t2[in[i + 2]] | t3[in[i + 3]];
        if (x & 0xFF000000u) break;
        o[0] = static_cast<std::uint8_t>(x >> 16);
        o[1] = static_cast<std::uint8_t>(x >> 8);
        o[2] = static_cast<std::uint8_t>(x);
      }
      if (i >= size) break;
    }
    const std::uint8_t c = in[i++];
    const std::uint8_t v = FDecodeTable[c];
    if (v < 64) {
      pending[pendingCount++] = v;
      if (pendingCount == 4) {
        const std::uint32_t x = (std::uint32_t(pending[0]) << 18) |
                                (std::uint32_t(pending[1]) << 12) |
                                (std::uint32_t(pending[2]) << 6) | pending[3];
        o[0] = static_cast<std::uint8_t>(x >> 16);
        o[1] = static_cast<std::uint8_t>(x >> 8);
        o[2] = static_cast<std::uint8_t>(x);
        o += 3;
        pendingCount = 0;
      }
    } else if (c == fill && fill != 0) {
      // Padding ends the group: two values carry one byte, three carry two.
      if (pendingCount >= 2) {
        *o++ = static_cast<std::uint8_t>((pending[0] << 2) | (pending[1] >> 4));
        if (pendingCount == 3)
          *o++ = static_cast<std::uint8_t>((pending[1] << 4) | (pending[2] >> 2));
      }
      pendingCount = 0;
    }
    // Any other character (line breaks, blanks, characters of other alphabets) is skipped.
  }
  return static_cast<std::size_t>(o - out);
}

void TPxDecoder4to3::DecodeImpl(TStream* srcStream, std::int64_t bytes) {
  TPxBytes in = PxCoder::ReadBytesToTake(srcStream, bytes);
  const std::size_t size = in.size() / 4 * 4;
  if (size == 0) return;
  std::vector<std::uint8_t> out(size / 4 * 3);
  const std::size_t written = DecodeGroups(in.data(), size, out.data(), false);
  if (FStream) PxCoder::WriteBytes(FStream, out.data(), written);
}

}  // namespace Praxo
