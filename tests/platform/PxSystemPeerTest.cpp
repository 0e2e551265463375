// The system package's decoders, address text and HTTP dates against Python's standard library
// on random inputs.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "PxTestEnv.h"
#include "PxTestProcess.h"
#include "system/PxGlobal.h"
#include "system/PxStack.h"
#include "system/PxTextEncoding.h"

namespace Praxo {
namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  SplitDelimitedString(text, lines, '\n', false);
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Random byte strings that hit the interesting UTF-8 and UTF-16 cases: lead bytes, continuation
// bytes, surrogate ranges and cut sequences.
std::vector<std::string> RandomInputs(unsigned seed, int count) {
  std::mt19937 rng(seed);
  const unsigned char pool[] = {0x00, 'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4,
                                0xF5, 0xFF, 0xD8, 0xDB, 0xDC, 0xDF, 0x3D, 0xFE};
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) {
    std::string s;
    int len = int(rng() % 12);
    for (int j = 0; j < len; ++j) s += char(rng() % 3 ? pool[rng() % sizeof pool] : (rng() & 0xFF));
    inputs.push_back(s);
  }
  return inputs;
}

TEST(PxSystemPeer, DecodersReplaceLikePython) {
  // Python replaces each maximal invalid subpart of UTF-8 with one U+FFFD, as the Unicode
  // standard recommends; its UTF-16 decoders replace lone surrogates and a cut last unit.
  auto inputs = RandomInputs(20261226, 3000);
  std::string request;
  for (const auto& s : inputs) request += Hex(s) + "\n";
  auto r = PxTest::RunPython(R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    b = bytes.fromhex(line)
    print(b.decode("utf-8", "replace").encode("utf-8").hex(),
          b.decode("utf-16-le", "replace").encode("utf-8", "surrogatepass").hex(),
          b.decode("utf-16-be", "replace").encode("utf-8", "surrogatepass").hex())
)",
                             {}, request);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string u8, le, be;
    fields >> u8 >> le >> be;
    TPxBytes bytes(inputs[i].begin(), inputs[i].end());
    EXPECT_EQ(Hex(PraxoTextEncoding_UTF8()->GetString(bytes)), u8) << Hex(inputs[i]);
    EXPECT_EQ(Hex(PraxoTextEncoding_UTF16LE()->GetString(bytes)), le) << Hex(inputs[i]);
    EXPECT_EQ(Hex(PraxoTextEncoding_UTF16BE()->GetString(bytes)), be) << Hex(inputs[i]);
  }
}

TEST(PxSystemPeer, IPv6TextFormsLikePythonsIpaddress) {
  std::mt19937 rng(5952);
  std::vector<TPxIPv6Address> addresses;
  for (int i = 0; i < 2000; ++i) {
    TPxIPv6Address a{};
    // Mostly zero groups, so that runs of every length and position occur.
    for (auto& g : a) g = rng() % 3 ? 0 : std::uint16_t(rng() % 4 ? rng() & 0xFFFF : 1);
    addresses.push_back(a);
  }
  std::string request;
  for (const auto& a : addresses) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%x:%x\n", a[0], a[1], a[2], a[3], a[4], a[5],
                  a[6], a[7]);
    request += buf;
  }
  auto r = PxTest::RunPython(R"(
import ipaddress, sys
for line in sys.stdin.read().split()[:]:
    a = ipaddress.IPv6Address(line)
    print(a.compressed, a.exploded.upper())
)",
                             {}, request);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), addresses.size());
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    std::istringstream fields(lines[i]);
    std::string compressed, exploded;
    fields >> compressed >> exploded;
    std::string text = IPv6AddressToStr(addresses[i]);
    // Python writes an address whose first six groups are zero ("::a.b.c.d"-style ones) the
    // same way; RFC 5952 leaves the dotted tail optional and this library never writes it.
    EXPECT_EQ(text, compressed);
    EXPECT_EQ(TPxStack::MakeCanonicalIPv6Address(text), exploded) << text;
    EXPECT_EQ(TPxStack::MakeCanonicalIPv6Address(compressed), exploded) << compressed;
  }
}

TEST(PxSystemPeer, HttpDatesLikePythonsFormatdate) {
  // A zone west of UTC without daylight saving, so that every local time names one instant.
  PxTest::ScopedTimeZone tz("XST5");
  std::mt19937_64 rng(1123);
  std::vector<std::int64_t> seconds;
  for (int i = 0; i < 500; ++i) seconds.push_back(std::int64_t(rng() % 4133980800ULL));
  std::string request;
  for (auto s : seconds) request += std::to_string(s) + "\n";
  auto r = PxTest::RunPython(R"(
import email.utils, sys
for line in sys.stdin.read().split():
    print(email.utils.formatdate(int(line), usegmt=True))
)",
                             {}, request);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  auto lines = Lines(r.Out);
  ASSERT_EQ(lines.size(), seconds.size());
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    // The writers take local time; from UTC through the zone and back.
    TDateTime local = UTCTimeToLocalTime(UnixSecondsToDateTime(seconds[i]));
    EXPECT_EQ(LocalDateTimeToHttpStr(local), lines[i]) << seconds[i];
  }
}

}  // namespace
}  // namespace Praxo
