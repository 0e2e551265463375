// The status texts of the system's security layer.
#include "Protocols/auth/PxResourceStringsSSPI.h"

#include <gtest/gtest.h>

namespace Praxo {
namespace {

// Looks up a table of status numbers with GetErrorMessageByNo and compares the texts; 1 and
// -2146893057 cover the fallback, "Unknown error".
TEST(PxSSPIStatusTexts, LooksUpEveryKindOfStatus) {
  struct Case {
    // Signed 32-bit, so codes with the top bit set are written as negatives: -2146893044 is
    // 0x8009030C.
    std::int32_t Status;
    const char* Text;
  } cases[] = {
      {0, "Successfull API call"},
      {590610,
       "The function completed successfully, but must be called again to complete the "
       "context"},
      {-2146893044, "The logon attempt failed"},
      // Two codes share one text.
      {-2146893051, "The requested security package does not exist"},
      {-2146893034, "The requested security package does not exist"},
      {-2146892984, "SEC_E_NO_KERB_KEY"},
      {-2146892957, "The identity of the server computer could not be verified."},
      {1, "Unknown error"},
      {-2146893057, "Unknown error"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the streamed status tells which row
  // failed.
  for (const auto& c : cases)
    EXPECT_EQ(PxResourceStringsSSPI::GetErrorMessageByNo(c.Status), c.Text) << c.Status;
}

}  // namespace
}  // namespace Praxo
