#include "Protocols/coders/PxCoderUUE.h"
#include "Protocols/coders/PxCoderXXE.h"

#include <gtest/gtest.h>

#include <sstream>

#include "PxCoderTestUtil.h"
#include "PxTestProcess.h"

namespace Praxo {
namespace {

using namespace CoderTest;

template <class TEncoder>
std::string EncodeLines(const TPxBytes& data, std::int64_t perCall) {
  // Each call with a byte count writes one line; the message coders frame files this way.
  TMemoryStream src;
  Fill(src, Text(data));
  std::string out;
  TEncoder e;
  while (src.Position() < src.Size()) out += e.Encode(&src, perCall) + "\n";
  return out;
}

template <class TDecoder>
TPxBytes DecodeLines(std::string_view text) {
  // The lines between "begin" and "end", as a reader hands them over: without line breaks.
  TMemoryStream dest;
  TDecoder d;
  d.DecodeBegin(&dest);
  std::istringstream lines{std::string(text)};
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("begin ", 0) == 0) {
      inside = true;
      continue;
    }
    if (line == "end") break;
    if (inside && !line.empty()) d.Decode(line);
  }
  d.DecodeEnd();
  return Bytes(StreamText(dest));
}

TEST(PxCoderUUE, EncodesLinesWithTheirCountCharacter) {
  EXPECT_EQ(TPxEncoderUUE::EncodeString("Cat"), "#0V%T");
  // 100 bytes: one line of 63, one of 37, joined by CR LF, none after the last.
  const std::string hundred = TPxEncoderUUE::EncodeBytes(RandomBytes(100, 1));
  const auto crlf = hundred.find("\r\n");
  ASSERT_NE(crlf, std::string::npos);
  EXPECT_EQ(hundred[0], '_');
  EXPECT_EQ(crlf, 1u + 84u);
  EXPECT_EQ(hundred[crlf + 2], static_cast<char>(32 + 37));
  EXPECT_EQ(hundred.size(), crlf + 2 + 1 + 52);
  EXPECT_EQ(TPxEncoderXXE::EncodeString("Cat"), "1Eq3o");
}

TEST(PxCoderUUE, DecodesOneLine) {
  struct Case {
    const char* Line;
    const char* Plain;
  } cases[] = {
      {"#0V%T", "Cat"}, {"`", ""},     // the zero-length line
      {"#86)C", "abc"}, {"!80", "a"},  // stripped trailing blanks are restored
      {"\"86)C", "ab"},                // cut to the count
  };
  for (const auto& c : cases) EXPECT_EQ(TPxDecoderUUE::DecodeString(c.Line), c.Plain) << c.Line;
  // A 45-byte XXE line ('h' and 60 characters).
  const TPxBytes data = RandomBytes(45, 3);
  const std::string line = TPxEncoderXXE::EncodeBytes(data);
  ASSERT_EQ(line.size(), 61u);
  EXPECT_EQ(line[0], 'h');
  EXPECT_EQ(TPxDecoderXXE::DecodeBytes(line), data);
}

TEST(PxCoderUUE, RaisesForACountCharacterOutsideTheAlphabet) {
  for (const char* line : {"\x7F"
                           "abcd",
                           "a0V%T", "~0V%T"})
    EXPECT_THROW(TPxDecoderUUE::DecodeString(line), EPxInvalidLineCount) << line;
  EXPECT_THROW(TPxDecoderXXE::DecodeString("!abcd"), EPxInvalidLineCount);
}

// sharutils reads the library's lines, and the library reads what uuencode writes.
TEST(PxCoderUUE, AgreesWithSharutils) {
  PxTest::TempDir dir;
  const std::size_t sizes[] = {0, 1, 2, 3, 44, 45, 46, 90, 1000, 100000};
  std::vector<std::string> args = {"uudecode"};
  for (std::size_t n : sizes) {
    const TPxBytes data = RandomBytes(n, static_cast<std::uint32_t>(n));
    const std::string name = "lib" + std::to_string(n);
    PxTest::WriteFile(dir.File(name + ".uue"), "begin 644 " + dir.File(name + ".out") + "\n" +
                                                   EncodeLines<TPxEncoderUUE>(data, 45) +
                                                   "`\nend\n");
    args.push_back(dir.File(name + ".uue"));
    PxTest::WriteFile(dir.File("raw" + std::to_string(n)), Text(data));
  }
  const auto decoded = PxTest::RunProcess(args);
  ASSERT_EQ(decoded.ExitCode, 0) << decoded.Err;
  for (std::size_t n : sizes) {
    const std::string raw = PxTest::ReadFile(dir.File("raw" + std::to_string(n)));
    EXPECT_TRUE(PxTest::ReadFile(dir.File("lib" + std::to_string(n) + ".out")) == raw)
        << "uudecode of " << n << " bytes";
    const auto encoded = PxTest::RunProcess({"uuencode", dir.File("raw" + std::to_string(n)), "x"});
    ASSERT_EQ(encoded.ExitCode, 0) << encoded.Err;
    EXPECT_TRUE(Text(DecodeLines<TPxDecoderUUE>(encoded.Out)) == raw) << "uuencode of " << n;
  }
}

// uudeview reads the library's XXE, and the library reads what uuenview -x writes.
TEST(PxCoderXXE, AgreesWithUudeview) {
  PxTest::TempDir dir;
  // uudeview tells XXE from other codings only from eight lines on, so the files it reads are
  // at least that long; the library reads uuenview's output of every size.
  const std::size_t sizes[] = {1, 2, 3, 45, 46, 360, 361, 362, 1000, 100000};
  std::vector<std::string> args = {"uudeview", "-i", "-q", "-p", dir.Path() + "/"};
  for (std::size_t n : sizes) {
    const TPxBytes data = RandomBytes(n, static_cast<std::uint32_t>(n + 50));
    PxTest::WriteFile(dir.File("raw" + std::to_string(n)), Text(data));
    if (n < 360) continue;
    const std::string name = "lib" + std::to_string(n);
    PxTest::WriteFile(
        dir.File(name + ".xxe"),
        "begin 644 " + name + ".out\n" + EncodeLines<TPxEncoderXXE>(data, 45) + "+\nend\n");
    args.push_back(dir.File(name + ".xxe"));
  }
  const auto decoded = PxTest::RunProcess(args);
  ASSERT_EQ(decoded.ExitCode, 0) << decoded.Out << decoded.Err;
  for (std::size_t n : sizes) {
    const std::string raw = PxTest::ReadFile(dir.File("raw" + std::to_string(n)));
    if (n >= 360) {
      EXPECT_TRUE(PxTest::ReadFile(dir.File("lib" + std::to_string(n) + ".out")) == raw)
          << "uudeview of " << n << " bytes";
    }
    const auto encoded =
        PxTest::RunProcess({"uuenview", "-x", dir.File("raw" + std::to_string(n))});
    ASSERT_EQ(encoded.ExitCode, 0) << encoded.Err;
    EXPECT_TRUE(Text(DecodeLines<TPxDecoderXXE>(encoded.Out)) == raw) << "uuenview -x of " << n;
  }
}

}  // namespace
}  // namespace Praxo
