/*
 * Draws come from two separate sources: one Mersenne Twister shared by the whole process, and the
 * system's getrandom. The general functions lock the engine for each draw, so threads may call
 * them together. The crypto functions touch neither the engine nor its lock.
 */
#include "rtl/PxRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

#include "rtl/PxFormat.h"
#include "rtl/PxRtlConsts.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

struct TGenerator {
  std::mutex Lock;
  std::mt19937_64 Engine;
  TGenerator() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    Engine.seed(seed);
  }
};

TGenerator& Generator() {
  static TGenerator generator;
  return generator;
}

}  // namespace

std::uint64_t PxRandomUInt64() {
  TGenerator& g = Generator();
  std::lock_guard guard(g.Lock);
  return g.Engine();
}

double PxRandom() {
  // 53 random bits: uniform over the doubles of [0, 1) that are multiples of 2^-53.
  return static_cast<double>(PxRandomUInt64() >> 11) * 0x1.0p-53;
}

int PxRandomInt(int n) {
  if (n <= 0) return 0;
  TGenerator& g = Generator();
  std::lock_guard guard(g.Lock);
  // The distribution includes both bounds, hence n - 1: for n = 6 it gives 0 to 5.
  return std::uniform_int_distribution<int>(0, n - 1)(g.Engine);
}

int PxRandomRange(int from, int to) {
  if (from == to) return from;
  // After the swap (5, 2) draws from 2 to 4, just as (2, 5) does.
  if (from > to) std::swap(from, to);
  TGenerator& g = Generator();
  std::lock_guard guard(g.Lock);
  return std::uniform_int_distribution<int>(from, to - 1)(g.Engine);
}

void PxCryptoRandomBytes(void* buffer, std::size_t count) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      char text[256];
      throw Exception(PraxoFormat(LoadResString(PxRtlConsts::SCryptoRandomError),
                                  {strerror_r(errno, text, sizeof text)}));
    }
    // getrandom may give fewer bytes than asked for, so the loop goes on behind those already
    // filled.
    p += n;
    count -= static_cast<std::size_t>(n);
  }
}

std::uint32_t PxCryptoRandomUInt32() {
  std::uint32_t value = 0;
  PxCryptoRandomBytes(&value, sizeof value);
  return value;
}

}  // namespace Praxo
