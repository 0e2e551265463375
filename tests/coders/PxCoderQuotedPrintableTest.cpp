/*
 * Checks quoted-printable coding in both directions: fixed tables of inputs and expected texts, a
 * round trip of one very long line, a byte-limited stream encode, and an exchange with Python's
 * quopri and binascii. The first two helpers put the one-shot class calls into string form, so
 * that most tests compare plain strings. Random data comes from fixed seeds, so a failing sample
 * comes back on the next run.
 */
#include "Protocols/coders/PxCoderQuotedPrintable.h"

#include <gtest/gtest.h>

#include <random>

#include "PxCoderTestUtil.h"
#include "PxTestProcess.h"

namespace Praxo {
namespace {

using namespace CoderTest;

std::string EncodeQP(std::string_view raw) {
  return TPxEncoderQuotedPrintable::EncodeBytes(Bytes(raw));
}
std::string DecodeQP(std::string_view coded) {
  return Text(TPxDecoderQuotedPrintable::DecodeBytes(coded));
}

TEST(PxCoderQuotedPrintable, Encodes) {
  const std::string letters100(100, 'x');
  struct Case {
    std::string Raw;
    std::string Coded;
  } cases[] = {
      {"a=b", "a=3Db\r\n"},
      {".start. and.", "=2Estart. and.\r\n"},  // only the first character of an output line
      {"trailing \nblank\t", "trailing=20\r\nblank=09\r\n"},
      {"in side", "in side\r\n"},
      {"caf\xE9\x01\x7F", "caf=E9=01=7F\r\n"},
      {"one\r\ntwo\nthree", "one\r\ntwo\r\nthree\r\n"},  // LF and CR LF end lines
      {"lone\rcr", "lone=0Dcr\r\n"},
      {"\r\n", "\r\n"},
      {"", ""},
      {letters100, std::string(70, 'x') + "=\r\n" + std::string(30, 'x') + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQP(c.Raw), c.Coded) << c.Raw;
}

// One line far longer than the output buffer, of every byte value but the line breaks.
TEST(PxCoderQuotedPrintable, LongLinesRoundTrip) {
  TPxBytes data = RandomBytes(300000, 9);
  // An LF would come back as CR LF and cut the line short, so both break characters are replaced.
  for (auto& b : data)
    if (b == '\r' || b == '\n') b = 'x';
  const std::string coded = TPxEncoderQuotedPrintable::EncodeBytes(data);
  std::size_t longest = 0, at = 0;
  // Walks the coded lines by their CR LF; the text must end in one, or find gives npos and the
  // walk starts over.
  while (at < coded.size()) {
    const std::size_t crlf = coded.find("\r\n", at);
    longest = std::max(longest, crlf - at);
    at = crlf + 2;
  }
  // Plain text breaks after 70 characters. An escape that starts as the 70th takes the line to 72,
  // and the soft break's '=' makes 73.
  EXPECT_LE(longest, 73u);
  // The encoder ends the last line even when the input did not, hence the extra CR LF.
  EXPECT_EQ(DecodeQP(coded), Text(data) + "\r\n");
}

TEST(PxCoderQuotedPrintable, EncoderHonoursTheByteCount) {
  TMemoryStream src;
  Fill(src, "abc=def\r\nrest");
  TMemoryStream dest;
  TPxEncoderQuotedPrintable e;
  // Five bytes are "abc=d": the line is closed after them and the source stays at 5, with "ef"
  // unread.
  e.Encode(&src, &dest, 5);
  EXPECT_EQ(StreamText(dest), "abc=3Dd\r\n");
  EXPECT_EQ(src.Position(), 5);
}

// Malformed input is decoded leniently instead of raising: "=4" gives the byte 4 from its single
// digit, and unencoded blanks before a line break are dropped.
TEST(PxCoderQuotedPrintable, Decodes) {
  struct Case {
    std::string Coded;
    std::string Raw;
  } cases[] = {
      {"=41=42", "AB"},
      {"=4", "\x04"},
      {"=\r\nX", "X"},
      {"=3d", "="},
      {"abc   \r\n", "abc\r\n"},
      {"=20\r\n", " \r\n"},
      {"ab=\r\ncd\r\n", "abcd\r\n"},
      {"a=xb", "axb"},  // a stray '=' is dropped, the character stays
      {"end=", "end"},
      {"=4G", "\x04G"},
      // A soft break or an encoded blank takes one line break (CR LF, LF or CR), never the
      // next line's.
      {"a=\n\nb", "a\nb"},
      {"=\n\n", "\n"},
      {"a=20\n\nb", "a \r\n\nb"},
      {"a=\n\r\nb", "a\r\nb"},
      {"a=\r\rb", "a\rb"},
      {"a=\r\n\r\nb", "a\r\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeQP(c.Coded), c.Raw) << c.Coded;
}

// Python's encoders decode to the original, and the library's output decodes with a2b_qp.
TEST(PxCoderQuotedPrintable, AgreesWithPythonQuopriAndBinascii) {
  std::mt19937 gen(5);
  std::vector<std::string> samples;
  for (int s = 0; s < 40; ++s) {
    // Lines of text with blanks, tabs, '=' and '.', some 8-bit and control bytes, CR LF ends.
    std::string sample;
    const int lines = 1 + gen() % 30;
    for (int l = 0; l < lines; ++l) {
      const int len = gen() % 200;
      for (int k = 0; k < len; ++k) {
        // Out of 100: 70 letters, 10 blanks, 3 tabs, 3 '=', 3 '.', and 11 of any byte value.
        const unsigned r = gen() % 100;
        char c;
        if (r < 70)
          c = static_cast<char>('a' + gen() % 26);
        else if (r < 80)
          c = ' ';
        else if (r < 83)
          c = '\t';
        else if (r < 86)
          c = '=';
        else if (r < 89)
          c = '.';
        else
          c = static_cast<char>(gen() % 256);
        // A stray LF would be encoded as a line end and return as CR LF, so the sample would not
        // compare equal.
        if (c == '\r' || c == '\n') c = 'z';
        sample += c;
      }
      sample += "\r\n";
    }
    samples.push_back(sample);
  }
  PxTest::TempDir dir;
  std::string ours;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    PxTest::WriteFile(dir.File("raw" + std::to_string(i)), samples[i]);
    PxTest::WriteFile(dir.File("lib" + std::to_string(i)), EncodeQP(samples[i]));
  }
  // The script prints mismatches and still exits with 0, so both the exit code and the output are
  // checked.
  const auto py = PxTest::RunPython(
      "import binascii, quopri, sys\n"
      "d = sys.argv[1]\n"
      "for i in range(int(sys.argv[2])):\n"
      "    raw = open(f'{d}/raw{i}', 'rb').read()\n"
      "    open(f'{d}/quopri{i}', 'wb').write(quopri.encodestring(raw))\n"
      "    open(f'{d}/b2a{i}', 'wb').write(binascii.b2a_qp(raw))\n"
      "    back = binascii.a2b_qp(open(f'{d}/lib{i}', 'rb').read())\n"
      "    if back != raw: print('a2b_qp differs for sample', i)\n",
      {dir.Path(), std::to_string(samples.size())});
  ASSERT_EQ(py.ExitCode, 0) << py.Err;
  EXPECT_EQ(py.Out, "");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    for (const char* kind : {"quopri", "b2a"}) {
      const std::string coded = PxTest::ReadFile(dir.File(kind + std::to_string(i)));
      EXPECT_EQ(DecodeQP(coded), samples[i]) << kind << " sample " << i;
    }
  }
}

}  // namespace
}  // namespace Praxo
