// The platform layer's self-check: exercises a few of its services and prints what it found.
#include <cstdio>

#include "rtl/PxSysUtils.h"

int main() {
  using namespace Praxo;
  int failures = 0;
  try {
    PX_ASSERT(false);
    ++failures;
  } catch (const EAssertionFailed& e) {
    std::printf("assertion: %s\n", e.Message().c_str());
  }
  std::printf("self-check: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
