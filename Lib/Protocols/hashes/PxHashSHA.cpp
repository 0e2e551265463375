#include "Protocols/hashes/PxHashSHA.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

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

// Step I of 80: the round function and constant of its quarter, the message word (the block's
// own for the first 16, then the schedule's), and the working words turned by I (a, b, c, d, e
// at step 0, e, a, b, c, d at step 1, ...).
template <int I>
inline void SHA1PortableStep(std::uint32_t (&v)[5], std::uint32_t* w) {
  constexpr int T = 5 - I % 5;  // v[(j + T) % 5] is the step's j-th working word
  const std::uint32_t word = I < 16 ? w[I] : Schedule(w, I & 15);
  using TF = std::conditional_t<(I < 20), F1, std::conditional_t<(I >= 40 && I < 60), F3, F2>>;
  constexpr std::uint32_t K[] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};
  SHA1Step<TF>(v[T % 5], v[(T + 1) % 5], v[(T + 2) % 5], v[(T + 3) % 5], v[(T + 4) % 5], K[I / 20],
               word);
}

template <std::size_t... I>
inline void SHA1PortableSteps(std::uint32_t (&v)[5], std::uint32_t* w, std::index_sequence<I...>) {
  (SHA1PortableStep<static_cast<int>(I)>(v, w), ...);
}

// FIPS 180 SHA-1 compression, portable.
void SHA1BlocksPortable(std::uint32_t* h, const std::uint8_t* data, std::size_t count) {
  for (; count > 0; --count, data += 64) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(data + 4 * i);
    std::uint32_t v[5] = {h[0], h[1], h[2], h[3], h[4]};
    SHA1PortableSteps(v, w, std::make_index_sequence<80>());
    for (int i = 0; i < 5; ++i) h[i] += v[i];
  }
}

#ifdef PRAXO_SHA1_X86
#define PRAXO_SHA1_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// The working state of one block with the processor's SHA extensions: a, b, c, d in one
// register, e in two that take turns, and the message schedule in four.
struct TSHA1Lanes {
  __m128i Abcd;
  __m128i E[2];
  __m128i M[4];
};

// Rounds 4G to 4G + 3 in one instruction: the first four groups load their message words (bytes
// turned big-endian); every group adds its words to e and moves the schedule on as far as later
// groups need it (sha1msg2 completes words, sha1msg1 and the exclusive or begin them).
template <int G>
PRAXO_SHA1_TARGET __attribute__((always_inline)) inline void SHA1Rounds4(TSHA1Lanes& s,
                                                                         const std::uint8_t* data,
                                                                         __m128i mask) {
  __m128i& e = s.E[G % 2];
  __m128i& next = s.E[(G + 1) % 2];
  __m128i& w0 = s.M[G % 4];
  __m128i& w1 = s.M[(G + 1) % 4];
  __m128i& w2 = s.M[(G + 2) % 4];
  __m128i& w3 = s.M[(G + 3) % 4];
  if constexpr (G < 4)
    w0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * G)), mask);
  if constexpr (G == 0)
    e = _mm_add_epi32(e, w0);
  else
    e = _mm_sha1nexte_epu32(e, w0);
  next = s.Abcd;
  if constexpr (G >= 3 && G <= 18) w1 = _mm_sha1msg2_epu32(w1, w0);
  s.Abcd = _mm_sha1rnds4_epu32(s.Abcd, e, G / 5);
  if constexpr (G >= 1 && G <= 16) w3 = _mm_sha1msg1_epu32(w3, w0);
  if constexpr (G >= 2 && G <= 17) w2 = _mm_xor_si128(w2, w0);
}

template <std::size_t... G>
PRAXO_SHA1_TARGET __attribute__((always_inline)) inline void SHA1Rounds(TSHA1Lanes& s,
                                                                        const std::uint8_t* data,
                                                                        __m128i mask,
                                                                        std::index_sequence<G...>) {
  (SHA1Rounds4<static_cast<int>(G)>(s, data, mask), ...);
}

// The same with the processor's SHA extensions: four rounds per instruction.
PRAXO_SHA1_TARGET void SHA1BlocksX86(std::uint32_t* h, const std::uint8_t* data,
                                     std::size_t count) {
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  TSHA1Lanes s{};
  s.Abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  s.E[0] = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; count > 0; --count, data += 64) {
    const __m128i abcdSave = s.Abcd;
    const __m128i eSave = s.E[0];
    SHA1Rounds(s, data, mask, std::make_index_sequence<20>());
    s.E[0] = _mm_sha1nexte_epu32(s.E[0], eSave);
    s.Abcd = _mm_add_epi32(s.Abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(s.Abcd, 0x1B));
  h[4] = static_cast<std::uint32_t>(_mm_extract_epi32(s.E[0], 3));
}
#undef PRAXO_SHA1_TARGET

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
