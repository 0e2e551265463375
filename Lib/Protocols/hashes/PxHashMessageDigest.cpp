/*
 * Computes MD2, MD4 and MD5 digests in portable code. NativeGetHashBytes resets the object, lets
 * FeedBlocks run the input through MDCoder in whole blocks, then pads the remainder held in
 * FCBuffer and codes that too before reading the digest out of the state. MD4 and MD5 share this
 * path, and the virtual MDCoder decides which of the two compressions runs. The chaining state and
 * the buffer are members, so one object can work on only one input at a time.
 */
#include "Protocols/hashes/PxHashMessageDigest.h"

#include <bit>
#include <cstring>

namespace Praxo {

namespace {

// RFC 1319: the substitution table built from the digits of pi.
constexpr std::uint8_t MD2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,
    243, 192, 199, 115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212,
    224, 22,  103, 66,  111, 24,  138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160,
    251, 245, 142, 187, 47,  238, 122, 169, 104, 121, 145, 21,  178, 7,   63,  148, 194, 16,  137,
    11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,  53,  62,  204, 231, 191, 247, 151,
    3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,  170, 198, 79,  184,
    56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,  100,
    113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246,
    28,  70,  97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249,
    206, 186, 197, 234, 38,  44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129,
    77,  82,  106, 220, 55,  200, 108, 193, 171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120,
    136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254, 59,  0,   29,  57,  242, 239, 183, 14,
    102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,  80,  180, 143, 237, 31,
    26,  219, 153, 141, 51,  159, 17,  131, 20};

// Assembles the word byte by byte, so the result depends neither on the host's byte order nor on p
// being aligned: bytes 78 56 34 12 give 0x12345678. The casts come before the shifts because a
// uint8_t is promoted to a signed int, which p[3] << 24 could overflow.
inline std::uint32_t LoadLittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void StoreLittleEndian32(std::uint8_t* p, std::uint32_t value) {
  p[0] = static_cast<std::uint8_t>(value);
  p[1] = static_cast<std::uint8_t>(value >> 8);
  p[2] = static_cast<std::uint8_t>(value >> 16);
  p[3] = static_cast<std::uint8_t>(value >> 24);
}

// RFC 1320 round functions.
struct F4 {
  static std::uint32_t Apply(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Selects bit by bit: y where x is 1, z where x is 0. With x = 1100, y = 1010 and z = 0110 the
    // result is 1010.
    return z ^ (x & (y ^ z));
  }
};
struct G4 {
  static std::uint32_t Apply(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // The majority of the three bits: 1 where at least two of x, y and z are 1.
    return (x & y) | (z & (x | y));
  }
};
struct H4 {
  static std::uint32_t Apply(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
  }
};

template <class TF>
inline void MD4Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                    std::uint32_t x, int s) {
  // Changes only the word passed first; callers turn the argument order instead of moving the
  // words. Sums wrap modulo 2^32, and the constant of rounds 2 and 3 is already added into x by
  // the caller.
  a = std::rotl(a + TF::Apply(b, c, d) + x, s);
}

// RFC 1321 round functions.
struct F {
  static std::uint32_t Apply(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return z ^ (x & (y ^ z));
  }
};
struct G {
  static std::uint32_t Apply(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (z & (x ^ y));
  }
};
struct H {
  static std::uint32_t Apply(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
  }
};
struct I {
  static std::uint32_t Apply(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return y ^ (x | ~z);
  }
};

// The word and the constant are added first: they do not wait for the previous step.
template <class TF>
inline void MD5Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                    std::uint32_t x, std::uint32_t t, int s) {
  // Unlike in MD4Step, b is added again after the rotation, so the order of the two operations
  // must stay.
  a = std::rotl((a + x + t) + TF::Apply(b, c, d), s) + b;
}

// G is (b and d) or (c and not d); the two parts share no bit, so they can be added one by one,
// and the part without b (the value just computed) need not wait for it.
template <>
inline void MD5Step<G>(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                       std::uint32_t x, std::uint32_t t, int s) {
  // Where a bit of d is 1 only b & d can be set, and where it is 0 only c & ~d, so adding the
  // parts gives the same as or-ing them, without carries.
  a = std::rotl((a + x + t + (c & ~d)) + (b & d), s) + b;
}

}  // namespace

// ---- TPxHashMessageDigest

void TPxHashMessageDigest::Reset() {
  // Only the contents are zeroed. The size set by the constructor has to stay, since the padding
  // code writes through data() with fixed offsets.
  std::fill(FCBuffer.begin(), FCBuffer.end(), 0);
}

// ---- MD2

TPxHashMessageDigest2::TPxHashMessageDigest2() {
  FCBuffer.resize(16);
}

// Needed before each digest because MDCoder chains on both FX and FCheckSum; leftovers of an
// earlier input would change the result.
void TPxHashMessageDigest2::Reset() {
  TPxHashMessageDigest::Reset();
  FX.fill(0);
  FCheckSum.fill(0);
}

// FX[0..15] carries the state from block to block; the other 32 bytes are rebuilt from the new
// block and that state before mixing.
void TPxHashMessageDigest2::MDCoder(const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += 16) {
    for (int i = 0; i < 16; ++i) {
      FX[16 + i] = data[i];
      FX[32 + i] = data[i] ^ FX[i];
    }
    // t runs on through all 18 passes over the 48 bytes and restarts at 0 for each block.
    std::uint8_t t = 0;
    for (int j = 0; j < 18; ++j) {
      for (int k = 0; k < 48; ++k) {
        FX[k] ^= MD2S[t];
        t = FX[k];
      }
      // Wraps modulo 256, which keeps t a valid index into MD2S: 250 + 10 becomes 4.
      t = static_cast<std::uint8_t>(t + j);
    }
    // The checksum step as corrected in the RFC's errata: C[j] ^= S[M[j] ^ L].
    std::uint8_t l = FCheckSum[15];
    // l starts as the last checksum byte of the preceding block (0 for the first block after
    // Reset) and then follows the byte just written, so the bytes must be handled in ascending
    // order.
    for (int i = 0; i < 16; ++i) {
      FCheckSum[i] ^= MD2S[data[i] ^ l];
      l = FCheckSum[i];
    }
  }
}

TPxBytes TPxHashMessageDigest2::NativeGetHashBytes(TPxHashInput& input) {
  Reset();
  std::size_t tail = 0;
  // The padding below relies on the bytes that fill no whole block being at the start of FCBuffer,
  // with their count, 0 to 15, in tail.
  FeedBlocks(input, 16, FCBuffer.data(), tail,
             [this](const std::uint8_t* data, std::size_t count) { MDCoder(data, count); });
  // Pad with 16 - r bytes of that value (a whole block of 16s when r is 0).
  std::memset(FCBuffer.data() + tail, static_cast<int>(16 - tail), 16 - tail);
  // With tail 13 the block ends in three bytes of value 3. Padding is added even to input that
  // ends on a block boundary, so this block is coded for every input.
  MDCoder(FCBuffer.data(), 1);
  // The checksum block changes the checksum too, but it is not used after it.
  std::array<std::uint8_t, 16> checkSum = FCheckSum;
  // Must follow the padding block, because the checksum has to cover the padding as well.
  MDCoder(checkSum.data(), 1);
  // Only the chaining part of FX is the digest; the remaining 32 bytes are working space.
  return TPxBytes(FX.begin(), FX.begin() + 16);
}

// ---- MD4 and MD5

TPxHashMessageDigest4::TPxHashMessageDigest4() {
  // MD5 derives from this class and gets its 64-byte buffer here too.
  FCBuffer.resize(64);
}

TPxBytes TPxHashMessageDigest4::NativeGetHashBytes(TPxHashInput& input) {
  Reset();
  // Reset does not touch FState, so the chaining words are set here, before FeedBlocks can pass
  // the first block to MDCoder.
  FState = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  std::size_t tail = 0;
  std::uint64_t total =
      FeedBlocks(input, 64, FCBuffer.data(), tail,
                 [this](const std::uint8_t* data, std::size_t count) { MDCoder(data, count); });
  std::uint8_t* block = FCBuffer.data();
  // tail is below 64 here, so the marker byte always fits in the current block.
  block[tail] = 0x80;
  // The last 8 bytes of the final block are kept for the length. With tail 55 the marker takes
  // byte 55 and the length still fits; with tail 56 bytes 57 to 63 are zeroed, that block is
  // coded, and a second one with 56 zeros and the length follows.
  if (tail + 1 > 56) {
    std::memset(block + tail + 1, 0, 63 - tail);
    MDCoder(block, 1);
    std::memset(block, 0, 56);
  } else {
    std::memset(block + tail + 1, 0, 55 - tail);
  }
  // The length in bits of what was actually read.
  std::uint64_t bits = total * 8;
  // Low byte first: 3 input bytes are 24 bits, so block[56] becomes 0x18 and the other seven bytes
  // 0. The count wraps modulo 2^64.
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  MDCoder(block, 1);
  TPxBytes result(16);
  // Each word goes out low byte first, so 0x67452301 would appear as 01 23 45 67.
  for (int i = 0; i < 4; ++i) StoreLittleEndian32(result.data() + 4 * i, FState[i]);
  return result;
}

void TPxHashMessageDigest4::MDCoder(const std::uint8_t* data, std::size_t count) {
  std::uint32_t x[16];
  for (; count > 0; --count, data += 64) {
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian32(data + 4 * i);
    // Working copies: the old FState must survive the steps, as it is added back at the end of the
    // block.
    std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    // Round 1 takes the words in order. The written word cycles a, d, c, b, so after four steps
    // the roles are back where they began.
    MD4Step<F4>(a, b, c, d, x[0], 3);
    MD4Step<F4>(d, a, b, c, x[1], 7);
    MD4Step<F4>(c, d, a, b, x[2], 11);
    MD4Step<F4>(b, c, d, a, x[3], 19);
    MD4Step<F4>(a, b, c, d, x[4], 3);
    MD4Step<F4>(d, a, b, c, x[5], 7);
    MD4Step<F4>(c, d, a, b, x[6], 11);
    MD4Step<F4>(b, c, d, a, x[7], 19);
    MD4Step<F4>(a, b, c, d, x[8], 3);
    MD4Step<F4>(d, a, b, c, x[9], 7);
    MD4Step<F4>(c, d, a, b, x[10], 11);
    MD4Step<F4>(b, c, d, a, x[11], 19);
    MD4Step<F4>(a, b, c, d, x[12], 3);
    MD4Step<F4>(d, a, b, c, x[13], 7);
    MD4Step<F4>(c, d, a, b, x[14], 11);
    MD4Step<F4>(b, c, d, a, x[15], 19);
    // Round 2 walks the words as columns of a 4 by 4 table: 0, 4, 8, 12, then 1, 5, 9, 13.
    MD4Step<G4>(a, b, c, d, x[0] + 0x5a827999u, 3);
    MD4Step<G4>(d, a, b, c, x[4] + 0x5a827999u, 5);
    MD4Step<G4>(c, d, a, b, x[8] + 0x5a827999u, 9);
    MD4Step<G4>(b, c, d, a, x[12] + 0x5a827999u, 13);
    MD4Step<G4>(a, b, c, d, x[1] + 0x5a827999u, 3);
    MD4Step<G4>(d, a, b, c, x[5] + 0x5a827999u, 5);
    MD4Step<G4>(c, d, a, b, x[9] + 0x5a827999u, 9);
    MD4Step<G4>(b, c, d, a, x[13] + 0x5a827999u, 13);
    MD4Step<G4>(a, b, c, d, x[2] + 0x5a827999u, 3);
    MD4Step<G4>(d, a, b, c, x[6] + 0x5a827999u, 5);
    MD4Step<G4>(c, d, a, b, x[10] + 0x5a827999u, 9);
    MD4Step<G4>(b, c, d, a, x[14] + 0x5a827999u, 13);
    MD4Step<G4>(a, b, c, d, x[3] + 0x5a827999u, 3);
    MD4Step<G4>(d, a, b, c, x[7] + 0x5a827999u, 5);
    MD4Step<G4>(c, d, a, b, x[11] + 0x5a827999u, 9);
    MD4Step<G4>(b, c, d, a, x[15] + 0x5a827999u, 13);
    // Round 3 takes each word at its step number with the four bits reversed: step 1 (0001) uses
    // word 8 (1000), step 3 (0011) word 12 (1100).
    MD4Step<H4>(a, b, c, d, x[0] + 0x6ed9eba1u, 3);
    MD4Step<H4>(d, a, b, c, x[8] + 0x6ed9eba1u, 9);
    MD4Step<H4>(c, d, a, b, x[4] + 0x6ed9eba1u, 11);
    MD4Step<H4>(b, c, d, a, x[12] + 0x6ed9eba1u, 15);
    MD4Step<H4>(a, b, c, d, x[2] + 0x6ed9eba1u, 3);
    MD4Step<H4>(d, a, b, c, x[10] + 0x6ed9eba1u, 9);
    MD4Step<H4>(c, d, a, b, x[6] + 0x6ed9eba1u, 11);
    MD4Step<H4>(b, c, d, a, x[14] + 0x6ed9eba1u, 15);
    MD4Step<H4>(a, b, c, d, x[1] + 0x6ed9eba1u, 3);
    MD4Step<H4>(d, a, b, c, x[9] + 0x6ed9eba1u, 9);
    MD4Step<H4>(c, d, a, b, x[5] + 0x6ed9eba1u, 11);
    MD4Step<H4>(b, c, d, a, x[13] + 0x6ed9eba1u, 15);
    MD4Step<H4>(a, b, c, d, x[3] + 0x6ed9eba1u, 3);
    MD4Step<H4>(d, a, b, c, x[11] + 0x6ed9eba1u, 9);
    MD4Step<H4>(c, d, a, b, x[7] + 0x6ed9eba1u, 11);
    MD4Step<H4>(b, c, d, a, x[15] + 0x6ed9eba1u, 15);
    // Adding the block's starting state chains the blocks together, so they must be coded in input
    // order.
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
  }
}

// Overrides only the compression; initial state, padding and output come from
// TPxHashMessageDigest4. It runs 64 steps where MD4 has 48, each with its own additive constant,
// so word, constant and shift in a row belong together.
void TPxHashMessageDigest5::MDCoder(const std::uint8_t* data, std::size_t count) {
  std::uint32_t x[16];
  for (; count > 0; --count, data += 64) {
    for (int i = 0; i < 16; ++i) x[i] = LoadLittleEndian32(data + 4 * i);
    std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    MD5Step<F>(a, b, c, d, x[0], 0xd76aa478u, 7);
    MD5Step<F>(d, a, b, c, x[1], 0xe8c7b756u, 12);
    MD5Step<F>(c, d, a, b, x[2], 0x242070dbu, 17);
    MD5Step<F>(b, c, d, a, x[3], 0xc1bdceeeu, 22);
    MD5Step<F>(a, b, c, d, x[4], 0xf57c0fafu, 7);
    MD5Step<F>(d, a, b, c, x[5], 0x4787c62au, 12);
    MD5Step<F>(c, d, a, b, x[6], 0xa8304613u, 17);
    MD5Step<F>(b, c, d, a, x[7], 0xfd469501u, 22);
    MD5Step<F>(a, b, c, d, x[8], 0x698098d8u, 7);
    MD5Step<F>(d, a, b, c, x[9], 0x8b44f7afu, 12);
    MD5Step<F>(c, d, a, b, x[10], 0xffff5bb1u, 17);
    MD5Step<F>(b, c, d, a, x[11], 0x895cd7beu, 22);
    MD5Step<F>(a, b, c, d, x[12], 0x6b901122u, 7);
    MD5Step<F>(d, a, b, c, x[13], 0xfd987193u, 12);
    MD5Step<F>(c, d, a, b, x[14], 0xa679438eu, 17);
    MD5Step<F>(b, c, d, a, x[15], 0x49b40821u, 22);
    // Round 2 step i, counted from 0, uses word (5i + 1) mod 16: step 3 gives 16 mod 16, word 0.
    MD5Step<G>(a, b, c, d, x[1], 0xf61e2562u, 5);
    MD5Step<G>(d, a, b, c, x[6], 0xc040b340u, 9);
    MD5Step<G>(c, d, a, b, x[11], 0x265e5a51u, 14);
    MD5Step<G>(b, c, d, a, x[0], 0xe9b6c7aau, 20);
    MD5Step<G>(a, b, c, d, x[5], 0xd62f105du, 5);
    MD5Step<G>(d, a, b, c, x[10], 0x02441453u, 9);
    MD5Step<G>(c, d, a, b, x[15], 0xd8a1e681u, 14);
    MD5Step<G>(b, c, d, a, x[4], 0xe7d3fbc8u, 20);
    MD5Step<G>(a, b, c, d, x[9], 0x21e1cde6u, 5);
    MD5Step<G>(d, a, b, c, x[14], 0xc33707d6u, 9);
    MD5Step<G>(c, d, a, b, x[3], 0xf4d50d87u, 14);
    MD5Step<G>(b, c, d, a, x[8], 0x455a14edu, 20);
    MD5Step<G>(a, b, c, d, x[13], 0xa9e3e905u, 5);
    MD5Step<G>(d, a, b, c, x[2], 0xfcefa3f8u, 9);
    MD5Step<G>(c, d, a, b, x[7], 0x676f02d9u, 14);
    MD5Step<G>(b, c, d, a, x[12], 0x8d2a4c8au, 20);
    // Round 3 uses word (3i + 5) mod 16: step 4 gives 17 mod 16, word 1.
    MD5Step<H>(a, b, c, d, x[5], 0xfffa3942u, 4);
    MD5Step<H>(d, a, b, c, x[8], 0x8771f681u, 11);
    MD5Step<H>(c, d, a, b, x[11], 0x6d9d6122u, 16);
    MD5Step<H>(b, c, d, a, x[14], 0xfde5380cu, 23);
    MD5Step<H>(a, b, c, d, x[1], 0xa4beea44u, 4);
    MD5Step<H>(d, a, b, c, x[4], 0x4bdecfa9u, 11);
    MD5Step<H>(c, d, a, b, x[7], 0xf6bb4b60u, 16);
    MD5Step<H>(b, c, d, a, x[10], 0xbebfbc70u, 23);
    MD5Step<H>(a, b, c, d, x[13], 0x289b7ec6u, 4);
    MD5Step<H>(d, a, b, c, x[0], 0xeaa127fau, 11);
    MD5Step<H>(c, d, a, b, x[3], 0xd4ef3085u, 16);
    MD5Step<H>(b, c, d, a, x[6], 0x04881d05u, 23);
    MD5Step<H>(a, b, c, d, x[9], 0xd9d4d039u, 4);
    MD5Step<H>(d, a, b, c, x[12], 0xe6db99e5u, 11);
    MD5Step<H>(c, d, a, b, x[15], 0x1fa27cf8u, 16);
    MD5Step<H>(b, c, d, a, x[2], 0xc4ac5665u, 23);
    // Round 4 uses word 7i mod 16: step 3 gives 21 mod 16, word 5.
    MD5Step<I>(a, b, c, d, x[0], 0xf4292244u, 6);
    MD5Step<I>(d, a, b, c, x[7], 0x432aff97u, 10);
    MD5Step<I>(c, d, a, b, x[14], 0xab9423a7u, 15);
    MD5Step<I>(b, c, d, a, x[5], 0xfc93a039u, 21);
    MD5Step<I>(a, b, c, d, x[12], 0x655b59c3u, 6);
    MD5Step<I>(d, a, b, c, x[3], 0x8f0ccc92u, 10);
    MD5Step<I>(c, d, a, b, x[10], 0xffeff47du, 15);
    MD5Step<I>(b, c, d, a, x[1], 0x85845dd1u, 21);
    MD5Step<I>(a, b, c, d, x[8], 0x6fa87e4fu, 6);
    MD5Step<I>(d, a, b, c, x[15], 0xfe2ce6e0u, 10);
    MD5Step<I>(c, d, a, b, x[6], 0xa3014314u, 15);
    MD5Step<I>(b, c, d, a, x[13], 0x4e0811a1u, 21);
    MD5Step<I>(a, b, c, d, x[4], 0xf7537e82u, 6);
    MD5Step<I>(d, a, b, c, x[11], 0xbd3af235u, 10);
    MD5Step<I>(c, d, a, b, x[2], 0x2ad7d2bbu, 15);
    MD5Step<I>(b, c, d, a, x[9], 0xeb86d391u, 21);
    // As in MD4, the result is added to the previous state, not stored over it.
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
  }
}

}  // namespace Praxo
