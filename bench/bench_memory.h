// What the message benchmarks share: a block of seeded random bytes held in memory, and the
// process's peak resident memory for the counters they report.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <random>

#include "system/PxStream.h"

namespace PxBench {

/// The peak resident memory of the process so far, in MiB.
inline double MaxRssMiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

/// size bytes (a multiple of 8) of random data from a fixed seed, made once for the program.
inline Praxo::TMemoryStream& RandomData(std::size_t size) {
  static Praxo::TMemoryStream data;
  if (data.Size() != std::int64_t(size)) {
    data.SetSize(std::int64_t(size));
    std::mt19937_64 gen(1);
    auto* p = reinterpret_cast<std::uint64_t*>(data.Memory());
    for (std::size_t i = 0; i < size / 8; ++i) p[i] = gen();
  }
  return data;
}

}  // namespace PxBench
