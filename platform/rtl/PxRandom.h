// Random numbers: one locked general-purpose generator, and the system's cryptographic source
// for values a peer must not guess (identifiers, nonces, keys, boundaries).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Praxo {

/// Uniform in [0, 1).
double PxRandom();
/// Uniform in [0, n); 0 when n <= 0.
int PxRandomInt(int n);
/// Uniform in [from, to) (the bounds may come in either order); from when they are equal.
int PxRandomRange(int from, int to);
std::uint64_t PxRandomUInt64();
/// The generator is seeded once from the system; asking to reseed (from the clock) does nothing.
inline void PxRandomize() noexcept {}

/// Fills the buffer from getrandom; raises Exception when the system cannot give random bytes.
void PxCryptoRandomBytes(void* buffer, std::size_t count);
std::uint32_t PxCryptoRandomUInt32();

}  // namespace Praxo
