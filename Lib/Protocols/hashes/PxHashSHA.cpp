#include "Protocols/hashes/PxHashSHA.h"

#include <atomic>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define PRAXO_SHA1_X86 1
#endif

namespace Praxo {

namespace {

inline std::uint32_t LoadBigEndian32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

struct F1 {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return d ^ (b & (c ^ d));
  }
};
struct F2 {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return b ^ c ^ d;
  }
};
struct F3 {
  static std::uint32_t Apply(std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return (b & c) | (d & (b | c));
  }
};

// One step with the working words renamed instead of moved: e takes the new value, b turns.
template <class TF>
inline void SHA1Step(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d,
                     std::uint32_t& e, std::uint32_t k, std::uint32_t w) {
  e += std::rotl(a, 5) + TF::Apply(b, c, d) + k + w;
  b = std::rotl(b, 30);
}

// The next schedule word, kept in a ring of 16.
inline std::uint32_t Schedule(std::uint32_t* w, int i) {
  w[i] = std::rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i], 1);
  return w[i];
}

// FIPS 180 SHA-1 compression, portable.
void SHA1BlocksPortable(std::uint32_t* h, const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(data + 4 * i);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    SHA1Step<F1>(a, b, c, d, e, 0x5a827999u, w[0]);
    SHA1Step<F1>(e, a, b, c, d, 0x5a827999u, w[1]);
    SHA1Step<F1>(d, e, a, b, c, 0x5a827999u, w[2]);
    SHA1Step<F1>(c, d, e, a, b, 0x5a827999u, w[3]);
    SHA1Step<F1>(b, c, d, e, a, 0x5a827999u, w[4]);
    SHA1Step<F1>(a, b, c, d, e, 0x5a827999u, w[5]);
    SHA1Step<F1>(e, a, b, c, d, 0x5a827999u, w[6]);
    SHA1Step<F1>(d, e, a, b, c, 0x5a827999u, w[7]);
    SHA1Step<F1>(c, d, e, a, b, 0x5a827999u, w[8]);
    SHA1Step<F1>(b, c, d, e, a, 0x5a827999u, w[9]);
    SHA1Step<F1>(a, b, c, d, e, 0x5a827999u, w[10]);
    SHA1Step<F1>(e, a, b, c, d, 0x5a827999u, w[11]);
    SHA1Step<F1>(d, e, a, b, c, 0x5a827999u, w[12]);
    SHA1Step<F1>(c, d, e, a, b, 0x5a827999u, w[13]);
    SHA1Step<F1>(b, c, d, e, a, 0x5a827999u, w[14]);
    SHA1Step<F1>(a, b, c, d, e, 0x5a827999u, w[15]);
    SHA1Step<F1>(e, a, b, c, d, 0x5a827999u, Schedule(w, 0));
    SHA1Step<F1>(d, e, a, b, c, 0x5a827999u, Schedule(w, 1));
    SHA1Step<F1>(c, d, e, a, b, 0x5a827999u, Schedule(w, 2));
    SHA1Step<F1>(b, c, d, e, a, 0x5a827999u, Schedule(w, 3));
    SHA1Step<F2>(a, b, c, d, e, 0x6ed9eba1u, Schedule(w, 4));
    SHA1Step<F2>(e, a, b, c, d, 0x6ed9eba1u, Schedule(w, 5));
    SHA1Step<F2>(d, e, a, b, c, 0x6ed9eba1u, Schedule(w, 6));
    SHA1Step<F2>(c, d, e, a, b, 0x6ed9eba1u, Schedule(w, 7));
    SHA1Step<F2>(b, c, d, e, a, 0x6ed9eba1u, Schedule(w, 8));
    SHA1Step<F2>(a, b, c, d, e, 0x6ed9eba1u, Schedule(w, 9));
    SHA1Step<F2>(e, a, b, c, d, 0x6ed9eba1u, Schedule(w, 10));
    SHA1Step<F2>(d, e, a, b, c, 0x6ed9eba1u, Schedule(w, 11));
    SHA1Step<F2>(c, d, e, a, b, 0x6ed9eba1u, Schedule(w, 12));
    SHA1Step<F2>(b, c, d, e, a, 0x6ed9eba1u, Schedule(w, 13));
    SHA1Step<F2>(a, b, c, d, e, 0x6ed9eba1u, Schedule(w, 14));
    SHA1Step<F2>(e, a, b, c, d, 0x6ed9eba1u, Schedule(w, 15));
    SHA1Step<F2>(d, e, a, b, c, 0x6ed9eba1u, Schedule(w, 0));
    SHA1Step<F2>(c, d, e, a, b, 0x6ed9eba1u, Schedule(w, 1));
    SHA1Step<F2>(b, c, d, e, a, 0x6ed9eba1u, Schedule(w, 2));
    SHA1Step<F2>(a, b, c, d, e, 0x6ed9eba1u, Schedule(w, 3));
    SHA1Step<F2>(e, a, b, c, d, 0x6ed9eba1u, Schedule(w, 4));
    SHA1Step<F2>(d, e, a, b, c, 0x6ed9eba1u, Schedule(w, 5));
    SHA1Step<F2>(c, d, e, a, b, 0x6ed9eba1u, Schedule(w, 6));
    SHA1Step<F2>(b, c, d, e, a, 0x6ed9eba1u, Schedule(w, 7));
    SHA1Step<F3>(a, b, c, d, e, 0x8f1bbcdcu, Schedule(w, 8));
    SHA1Step<F3>(e, a, b, c, d, 0x8f1bbcdcu, Schedule(w, 9));
    SHA1Step<F3>(d, e, a, b, c, 0x8f1bbcdcu, Schedule(w, 10));
    SHA1Step<F3>(c, d, e, a, b, 0x8f1bbcdcu, Schedule(w, 11));
    SHA1Step<F3>(b, c, d, e, a, 0x8f1bbcdcu, Schedule(w, 12));
    SHA1Step<F3>(a, b, c, d, e, 0x8f1bbcdcu, Schedule(w, 13));
    SHA1Step<F3>(e, a, b, c, d, 0x8f1bbcdcu, Schedule(w, 14));
    SHA1Step<F3>(d, e, a, b, c, 0x8f1bbcdcu, Schedule(w, 15));
    SHA1Step<F3>(c, d, e, a, b, 0x8f1bbcdcu, Schedule(w, 0));
    SHA1Step<F3>(b, c, d, e, a, 0x8f1bbcdcu, Schedule(w, 1));
    SHA1Step<F3>(a, b, c, d, e, 0x8f1bbcdcu, Schedule(w, 2));
    SHA1Step<F3>(e, a, b, c, d, 0x8f1bbcdcu, Schedule(w, 3));
    SHA1Step<F3>(d, e, a, b, c, 0x8f1bbcdcu, Schedule(w, 4));
    SHA1Step<F3>(c, d, e, a, b, 0x8f1bbcdcu, Schedule(w, 5));
    SHA1Step<F3>(b, c, d, e, a, 0x8f1bbcdcu, Schedule(w, 6));
    SHA1Step<F3>(a, b, c, d, e, 0x8f1bbcdcu, Schedule(w, 7));
    SHA1Step<F3>(e, a, b, c, d, 0x8f1bbcdcu, Schedule(w, 8));
    SHA1Step<F3>(d, e, a, b, c, 0x8f1bbcdcu, Schedule(w, 9));
    SHA1Step<F3>(c, d, e, a, b, 0x8f1bbcdcu, Schedule(w, 10));
    SHA1Step<F3>(b, c, d, e, a, 0x8f1bbcdcu, Schedule(w, 11));
    SHA1Step<F2>(a, b, c, d, e, 0xca62c1d6u, Schedule(w, 12));
    SHA1Step<F2>(e, a, b, c, d, 0xca62c1d6u, Schedule(w, 13));
    SHA1Step<F2>(d, e, a, b, c, 0xca62c1d6u, Schedule(w, 14));
    SHA1Step<F2>(c, d, e, a, b, 0xca62c1d6u, Schedule(w, 15));
    SHA1Step<F2>(b, c, d, e, a, 0xca62c1d6u, Schedule(w, 0));
    SHA1Step<F2>(a, b, c, d, e, 0xca62c1d6u, Schedule(w, 1));
    SHA1Step<F2>(e, a, b, c, d, 0xca62c1d6u, Schedule(w, 2));
    SHA1Step<F2>(d, e, a, b, c, 0xca62c1d6u, Schedule(w, 3));
    SHA1Step<F2>(c, d, e, a, b, 0xca62c1d6u, Schedule(w, 4));
    SHA1Step<F2>(b, c, d, e, a, 0xca62c1d6u, Schedule(w, 5));
    SHA1Step<F2>(a, b, c, d, e, 0xca62c1d6u, Schedule(w, 6));
    SHA1Step<F2>(e, a, b, c, d, 0xca62c1d6u, Schedule(w, 7));
    SHA1Step<F2>(d, e, a, b, c, 0xca62c1d6u, Schedule(w, 8));
    SHA1Step<F2>(c, d, e, a, b, 0xca62c1d6u, Schedule(w, 9));
    SHA1Step<F2>(b, c, d, e, a, 0xca62c1d6u, Schedule(w, 10));
    SHA1Step<F2>(a, b, c, d, e, 0xca62c1d6u, Schedule(w, 11));
    SHA1Step<F2>(e, a, b, c, d, 0xca62c1d6u, Schedule(w, 12));
    SHA1Step<F2>(d, e, a, b, c, 0xca62c1d6u, Schedule(w, 13));
    SHA1Step<F2>(c, d, e, a, b, 0xca62c1d6u, Schedule(w, 14));
    SHA1Step<F2>(b, c, d, e, a, 0xca62c1d6u, Schedule(w, 15));
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

#ifdef PRAXO_SHA1_X86
// The same with the processor's SHA extensions: four rounds per instruction.
__attribute__((target("sha,ssse3,sse4.1"))) void SHA1BlocksX86(std::uint32_t* h,
                                                               const std::uint8_t* data,
                                                               std::size_t count) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  __m128i e1, msg0, msg1, msg2, msg3;
  for (; count > 0; --count, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    // rounds 0-3
    msg0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 0)), mask);
    e0 = _mm_add_epi32(e0, msg0);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    // rounds 4-7
    msg1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), mask);
    e1 = _mm_sha1nexte_epu32(e1, msg1);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    msg0 = _mm_sha1msg1_epu32(msg0, msg1);
    // rounds 8-11
    msg2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), mask);
    e0 = _mm_sha1nexte_epu32(e0, msg2);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    msg1 = _mm_sha1msg1_epu32(msg1, msg2);
    msg0 = _mm_xor_si128(msg0, msg2);
    // rounds 12-15
    msg3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), mask);
    e1 = _mm_sha1nexte_epu32(e1, msg3);
    e0 = abcd;
    msg0 = _mm_sha1msg2_epu32(msg0, msg3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
    msg2 = _mm_sha1msg1_epu32(msg2, msg3);
    msg1 = _mm_xor_si128(msg1, msg3);
    // rounds 16-19
    e0 = _mm_sha1nexte_epu32(e0, msg0);
    e1 = abcd;
    msg1 = _mm_sha1msg2_epu32(msg1, msg0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    msg3 = _mm_sha1msg1_epu32(msg3, msg0);
    msg2 = _mm_xor_si128(msg2, msg0);
    // rounds 20-23
    e1 = _mm_sha1nexte_epu32(e1, msg1);
    e0 = abcd;
    msg2 = _mm_sha1msg2_epu32(msg2, msg1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
    msg0 = _mm_sha1msg1_epu32(msg0, msg1);
    msg3 = _mm_xor_si128(msg3, msg1);
    // rounds 24-27
    e0 = _mm_sha1nexte_epu32(e0, msg2);
    e1 = abcd;
    msg3 = _mm_sha1msg2_epu32(msg3, msg2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
    msg1 = _mm_sha1msg1_epu32(msg1, msg2);
    msg0 = _mm_xor_si128(msg0, msg2);
    // rounds 28-31
    e1 = _mm_sha1nexte_epu32(e1, msg3);
    e0 = abcd;
    msg0 = _mm_sha1msg2_epu32(msg0, msg3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
    msg2 = _mm_sha1msg1_epu32(msg2, msg3);
    msg1 = _mm_xor_si128(msg1, msg3);
    // rounds 32-35
    e0 = _mm_sha1nexte_epu32(e0, msg0);
    e1 = abcd;
    msg1 = _mm_sha1msg2_epu32(msg1, msg0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
    msg3 = _mm_sha1msg1_epu32(msg3, msg0);
    msg2 = _mm_xor_si128(msg2, msg0);
    // rounds 36-39
    e1 = _mm_sha1nexte_epu32(e1, msg1);
    e0 = abcd;
    msg2 = _mm_sha1msg2_epu32(msg2, msg1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
    msg0 = _mm_sha1msg1_epu32(msg0, msg1);
    msg3 = _mm_xor_si128(msg3, msg1);
    // rounds 40-43
    e0 = _mm_sha1nexte_epu32(e0, msg2);
    e1 = abcd;
    msg3 = _mm_sha1msg2_epu32(msg3, msg2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
    msg1 = _mm_sha1msg1_epu32(msg1, msg2);
    msg0 = _mm_xor_si128(msg0, msg2);
    // rounds 44-47
    e1 = _mm_sha1nexte_epu32(e1, msg3);
    e0 = abcd;
    msg0 = _mm_sha1msg2_epu32(msg0, msg3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
    msg2 = _mm_sha1msg1_epu32(msg2, msg3);
    msg1 = _mm_xor_si128(msg1, msg3);
    // rounds 48-51
    e0 = _mm_sha1nexte_epu32(e0, msg0);
    e1 = abcd;
    msg1 = _mm_sha1msg2_epu32(msg1, msg0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
    msg3 = _mm_sha1msg1_epu32(msg3, msg0);
    msg2 = _mm_xor_si128(msg2, msg0);
    // rounds 52-55
    e1 = _mm_sha1nexte_epu32(e1, msg1);
    e0 = abcd;
    msg2 = _mm_sha1msg2_epu32(msg2, msg1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
    msg0 = _mm_sha1msg1_epu32(msg0, msg1);
    msg3 = _mm_xor_si128(msg3, msg1);
    // rounds 56-59
    e0 = _mm_sha1nexte_epu32(e0, msg2);
    e1 = abcd;
    msg3 = _mm_sha1msg2_epu32(msg3, msg2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
    msg1 = _mm_sha1msg1_epu32(msg1, msg2);
    msg0 = _mm_xor_si128(msg0, msg2);
    // rounds 60-63
    e1 = _mm_sha1nexte_epu32(e1, msg3);
    e0 = abcd;
    msg0 = _mm_sha1msg2_epu32(msg0, msg3);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    msg2 = _mm_sha1msg1_epu32(msg2, msg3);
    msg1 = _mm_xor_si128(msg1, msg3);
    // rounds 64-67
    e0 = _mm_sha1nexte_epu32(e0, msg0);
    e1 = abcd;
    msg1 = _mm_sha1msg2_epu32(msg1, msg0);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    msg3 = _mm_sha1msg1_epu32(msg3, msg0);
    msg2 = _mm_xor_si128(msg2, msg0);
    // rounds 68-71
    e1 = _mm_sha1nexte_epu32(e1, msg1);
    e0 = abcd;
    msg2 = _mm_sha1msg2_epu32(msg2, msg1);
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    msg3 = _mm_xor_si128(msg3, msg1);
    // rounds 72-75
    e0 = _mm_sha1nexte_epu32(e0, msg2);
    e1 = abcd;
    msg3 = _mm_sha1msg2_epu32(msg3, msg2);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
    // rounds 76-79
    e1 = _mm_sha1nexte_epu32(e1, msg3);
    e0 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(e0, 3));
}

bool ProcessorHasSHA() {
  // The SHA extensions are leaf 7 EBX bit 29 of CPUID, asked directly: not every compiler's
  // __builtin_cpu_supports knows "sha".
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) || !(ebx & (1u << 29))) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("ssse3");
}
#else
bool ProcessorHasSHA() {
  return false;
}
#endif

const bool GHasSHAInstructions = ProcessorHasSHA();
std::atomic<bool> GUseSHAInstructions{true};

}  // namespace

namespace PxHashSHA {

bool SHA1UsesProcessorInstructions() noexcept {
  return GHasSHAInstructions && GUseSHAInstructions.load(std::memory_order_relaxed);
}

void SetSHA1UseProcessorInstructions(bool use) noexcept {
  GUseSHAInstructions.store(use, std::memory_order_relaxed);
}

}  // namespace PxHashSHA

TPxHashSHA1::TPxHashSHA1() {
  FCBuffer.resize(64);
}

void TPxHashSHA1::Coder(const std::uint8_t* data, std::size_t count) {
#ifdef PRAXO_SHA1_X86
  if (PxHashSHA::SHA1UsesProcessorInstructions()) {
    SHA1BlocksX86(FCheckSum.data(), data, count);
    return;
  }
#endif
  SHA1BlocksPortable(FCheckSum.data(), data, count);
}

TPxBytes TPxHashSHA1::NativeGetHashBytes(TPxHashInput& input) {
  FCheckSum = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
  std::size_t tail = 0;
  std::uint64_t total =
      FeedBlocks(input, 64, FCBuffer.data(), tail,
                 [this](const std::uint8_t* data, std::size_t count) { Coder(data, count); });
  std::uint8_t* block = FCBuffer.data();
  block[tail] = 0x80;
  if (tail > 55) {
    std::memset(block + tail + 1, 0, 63 - tail);
    Coder(block, 1);
    std::memset(block, 0, 56);
  } else {
    std::memset(block + tail + 1, 0, 55 - tail);
  }
  std::uint64_t bits = total * 8;  // the bytes actually read
  for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  Coder(block, 1);
  TPxBytes result(20);
  for (int i = 0; i < 5; ++i) {
    result[4 * i] = static_cast<std::uint8_t>(FCheckSum[i] >> 24);
    result[4 * i + 1] = static_cast<std::uint8_t>(FCheckSum[i] >> 16);
    result[4 * i + 2] = static_cast<std::uint8_t>(FCheckSum[i] >> 8);
    result[4 * i + 3] = static_cast<std::uint8_t>(FCheckSum[i]);
  }
  return result;
}

}  // namespace Praxo
