// The security-layer declarations that the operating-system authentication needs beyond the
// system's own headers: the handle of a credential or context with its three routines, and the
// status codes the layer reports.
#pragma once

#include <cstdint>

namespace Praxo::PxSSPI {

/// The handle of a credential or security context: two pointer-sized words.
struct SecHandle {
  std::uintptr_t dwLower = 0;
  std::uintptr_t dwUpper = 0;
};

/// Marks the handle as holding nothing (both words all ones).
inline void SecInvalidateHandle(SecHandle& handle) noexcept {
  handle.dwLower = ~std::uintptr_t(0);
  handle.dwUpper = ~std::uintptr_t(0);
}

/// Whether the handle holds something: neither word is all ones.
inline bool SecIsValidHandle(const SecHandle& handle) noexcept {
  return handle.dwLower != ~std::uintptr_t(0) && handle.dwUpper != ~std::uintptr_t(0);
}

/// Whether a status reports success (0 or more; the SEC_I_ values go on with the exchange).
inline bool SEC_SUCCESS(std::int32_t status) noexcept {
  return status >= 0;
}

inline constexpr std::int32_t SEC_E_OK = 0;
inline constexpr std::int32_t SEC_I_CONTINUE_NEEDED = 0x90312;
inline constexpr std::int32_t SEC_I_COMPLETE_NEEDED = 0x90313;
inline constexpr std::int32_t SEC_I_COMPLETE_AND_CONTINUE = 0x90314;
inline constexpr std::int32_t SEC_E_INVALID_HANDLE = -2146893055;

}  // namespace Praxo::PxSSPI
