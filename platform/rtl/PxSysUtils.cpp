/*
 * Builds and throws the exceptions behind Abort and a failed PX_ASSERT; neither function returns.
 */
#include "rtl/PxSysUtils.h"

namespace Praxo {

void Abort() {
  throw EAbort("Operation aborted");
}

void AssertionFailed(const char* file, int line) {
  throw EAssertionFailed(std::string("Assertion failure (") + file + ", line " +
                         std::to_string(line) + ")");
}

}  // namespace Praxo
