/*
 * Classifies an exception by its dynamic type alone, whatever its message says.
 */
#include "core/PxExceptionCore.h"

namespace Praxo {

bool PxEndsConnection(const std::exception& error) noexcept {
  // Pointer casts give null on a mismatch, where reference casts would throw; derived classes
  // match too.
  return dynamic_cast<const EPxSocketError*>(&error) != nullptr ||
         dynamic_cast<const EPxConnClosedGracefully*>(&error) != nullptr ||
         dynamic_cast<const EPxSilentException*>(&error) != nullptr ||
         dynamic_cast<const EAbort*>(&error) != nullptr ||
         dynamic_cast<const EPxClosedSocket*>(&error) != nullptr ||
         dynamic_cast<const EPxWriteTimeout*>(&error) != nullptr;
}

}  // namespace Praxo
