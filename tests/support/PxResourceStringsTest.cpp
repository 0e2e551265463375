#include "Protocols/support/PxResourceStringsProtocols.h"
#include "Protocols/support/PxResourceStringsUriUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace Praxo {
namespace {

namespace RS = PxResourceStringsProtocols;

// Removes the application's lookup again when a test ends, whatever happens.
struct LookupGuard {
  ~LookupGuard() { PxSetResourceStringLookup({}); }
};

TEST(PxResourceStrings, TextsAreTheSystemsOwnByteForByte) {
  struct Case {
    const TPxResourceString& Text;
    const char* Name;
    const char* Expected;
  } cases[] = {
      {RS::RSURINoProto, "RSURINoProto", "Protocol field is empty"},
      {RS::RSMIMEMIMEExtAlreadyExists, "RSMIMEMIMEExtAlreadyExists", "Extension already exits"},
      {RS::RSBinHex4MissingStartColon, "RSBinHex4MissingStartColon",
       "Block passed to TPxDecoderBinHex4.Decode is missing a starting colon :"},
      {RS::RSBlockCipherInterceptIncorrectLength, "RSBlockCipherInterceptIncorrectLength",
       "Incorrect length in received block (%d)"},
      {PxResourceStringsUriUtils::RSUTF16IndexOutOfRange, "RSUTF16IndexOutOfRange",
       "Character Index %d out of Range, Length = %d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Text.Name, c.Name);
    EXPECT_EQ(LoadResString(c.Text), c.Expected);
  }
}

TEST(PxResourceStrings, ApplicationLookupTranslatesEachUseAndCanBeRemoved) {
  LookupGuard guard;
  int calls = 0;
  PxSetResourceStringLookup(
      [&](std::string_view name, std::string_view) -> std::optional<std::string> {
        ++calls;
        if (name == "RSURINoHost") return std::string("Hostfeld ist leer");
        return std::nullopt;  // every other text stays the library's own
      });
  EXPECT_EQ(LoadResString(RS::RSURINoHost), "Hostfeld ist leer");
  EXPECT_EQ(LoadResString(RS::RSURINoHost), "Hostfeld ist leer");
  EXPECT_EQ(LoadResString(RS::RSURINoProto), "Protocol field is empty");
  EXPECT_EQ(calls, 3);  // looked up at each use, never cached
  PxSetResourceStringLookup({});
  EXPECT_EQ(LoadResString(RS::RSURINoHost), "Host field is empty");
}

}  // namespace
}  // namespace Praxo
