#include "rtl/PxSysUtils.h"

namespace Praxo {

void Abort() {
  throw EAbort("Operation aborted");
}

void AssertionFailed(const std::source_location& where) {
  throw EAssertionFailed(std::string("Assertion failure (") + where.file_name() + ", line " +
                         std::to_string(where.line()) + ")");
}

}  // namespace Praxo
