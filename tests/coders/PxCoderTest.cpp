#include "Protocols/coders/PxCoder.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "PxTestProcess.h"

#include "PxCoderTestUtil.h"

namespace Praxo {
namespace {

using namespace CoderTest;

TEST(PxCoder, EmptyInputsLeaveDestinationsAlone) {
  TStringList list;
  list.Add("kept");
  TMemoryStream dest;
  EXPECT_EQ(TPxEncoderMIME::EncodeBytes({}), "");
  TPxEncoderMIME::EncodeBytes({}, list);
  TPxEncoderMIME::EncodeBytes({}, &dest);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(dest.Size(), 0);

  EXPECT_EQ(TPxEncoderMIME::EncodeStream(nullptr), "");
  TPxEncoderMIME::EncodeStream(nullptr, list);
  TPxEncoderMIME::EncodeStream(nullptr, &dest);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(dest.Size(), 0);

  // The text forms always load the list: an empty text clears it.
  TPxEncoderMIME::EncodeString("", list);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(TPxEncoderMIME::EncodeString(""), "");
  EXPECT_EQ(TPxDecoderMIME::DecodeBytes(""), TPxBytes{});
}

TEST(PxCoder, StringListsGetOneEntryPerOutputLine) {
  TStringList list;
  list.Add("old");
  TPxEncoderQuotedPrintable::EncodeString("a=b\nsecond line", list);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "a=3Db");
  EXPECT_EQ(list[1], "second line");

  TPxEncoderMIME::EncodeBytes(Bytes("foobar"), list);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], "Zm9vYmFy");

  TMemoryStream dest;
  TPxEncoderMIME::EncodeString("foo", &dest);
  TPxEncoderMIME::EncodeString("bar", &dest);  // appends to what the stream holds
  EXPECT_EQ(StreamText(dest), "Zm9vYmFy");
}

// Streams other than memory streams are read piece by piece: a file (which can tell its size)
// and a pipe (which cannot), with and without a byte count.
TEST(PxCoder, FileAndPipeSourcesAreCodedLikeMemory) {
  const TPxBytes data = RandomBytes(50000, 21);
  const std::string expected = TPxEncoderMIME::EncodeBytes(data);
  const std::string expected100 =
      TPxEncoderMIME::EncodeBytes(TPxBytes(data.begin(), data.begin() + 100));
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("data"), Text(data));
  {
    TFileStream file(dir.File("data"), fmOpenRead);
    EXPECT_EQ(TPxEncoderMIME::EncodeStream(&file, 100), expected100);
    file.SetPosition(0);
    EXPECT_EQ(TPxEncoderMIME::EncodeStream(&file), expected);
    file.SetPosition(0);
    EXPECT_EQ(TPxEncoderQuotedPrintable::EncodeStream(&file),
              TPxEncoderQuotedPrintable::EncodeBytes(data));
  }
  auto throughPipe = [](const std::string& bytes, auto use) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fds[1]);
    THandleStream stream(fds[0]);
    use(stream);
    close(fds[0]);
  };
  const std::string small = Text(TPxBytes(data.begin(), data.begin() + 30000));
  throughPipe(small, [&](THandleStream& s) {
    EXPECT_EQ(TPxEncoderMIME::EncodeStream(&s, 100), expected100);
    EXPECT_EQ(TPxEncoderMIME::EncodeStream(&s),
              TPxEncoderMIME::EncodeBytes(TPxBytes(data.begin() + 100, data.begin() + 30000)));
  });
  throughPipe(expected.substr(0, 40000), [&](THandleStream& s) {
    TMemoryStream dest;
    TPxDecoderMIME d;
    d.DecodeBegin(&dest);
    d.Decode(&s);
    d.DecodeEnd();
    EXPECT_TRUE(StreamText(dest) == Text(TPxBytes(data.begin(), data.begin() + 30000)));
  });
}

// A decoder that fails halfway, to show that the class form still ends the decoding.
int GEndCalls = 0;
class TFailingDecoder : public TPxDecoderOf<TFailingDecoder, TPxDecoderMIMELineByLine> {
 public:
  void DecodeEnd() override {
    ++GEndCalls;
    TPxDecoderMIMELineByLine::DecodeEnd();
  }

 protected:
  void DecodeImpl(TStream* srcStream, std::int64_t bytes) override {
    TPxDecoderMIMELineByLine::DecodeImpl(srcStream, bytes);
    throw EPxException("halfway");
  }
};

TEST(PxCoder, DecodeStreamEndsTheDecodingAlsoWhenItRaises) {
  GEndCalls = 0;
  TMemoryStream dest;
  EXPECT_THROW(TFailingDecoder::DecodeStream("Zm9vYg", &dest), EPxException);
  EXPECT_EQ(GEndCalls, 1);
  EXPECT_EQ(StreamText(dest), "foob");  // the held-back characters were flushed
}

TEST(PxCoder, ADecoderWithoutDestinationConsumesItsInput) {
  TMemoryStream src;
  Fill(src, "Zm9vYmFy");
  TPxDecoderMIME d;
  d.Decode(&src);
  EXPECT_EQ(src.Position(), 8);
}

// The plain four-to-three rule: a trailing partial group is ignored, fill characters at the end
// shorten the output, characters outside the alphabet count as 63.
class TPlainDecoder : public TPxDecoderOf<TPlainDecoder, TPxDecoder4to3> {
 public:
  TPlainDecoder() {
    SetCodingTable(PxCoderMIME::GBase64CodeTable, PxCoderMIME::GBase64DecodeTable());
    FFillChar = '=';
  }
};

TEST(PxCoder, FourToThreeRule) {
  EXPECT_EQ(TPlainDecoder::DecodeString("Zm9vYmF"), "foo");
  EXPECT_EQ(TPlainDecoder::DecodeString("Zm8="), "fo");
  EXPECT_EQ(TPlainDecoder::DecodeString("Zg=="), "f");
  EXPECT_EQ(Text(TPlainDecoder::DecodeBytes("////")), Text(TPlainDecoder::DecodeBytes("-_*!")));

  TPxDecodeTable table;
  TPxDecoder4to3::ConstructDecodeTable("ABA", table);
  EXPECT_EQ(table['A'], 2);  // a later duplicate wins
  EXPECT_EQ(table['B'], 1);
  EXPECT_EQ(table['C'], 255);
  EXPECT_EQ(table[0], 255);
}

// The table paths that the standard alphabet's vector form bypasses: an alphabet that differs
// only in its last two characters must give the same text with those two exchanged.
class TSwappedEncoder : public TPxEncoderOf<TSwappedEncoder, TPxEncoder3to4> {
 public:
  TSwappedEncoder() {
    SetCodingTable(kSwapped);
    FFillChar = '=';
  }
  static constexpr std::string_view kSwapped =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/+";
};

class TSwappedDecoder : public TPxDecoderOf<TSwappedDecoder, TPxDecoderMIME> {
 public:
  TSwappedDecoder() {
    TPxDecodeTable table;
    ConstructDecodeTable(TSwappedEncoder::kSwapped, table);
    SetCodingTable(TSwappedEncoder::kSwapped, table);
  }
};

TEST(PxCoder, TablePathsAgreeWithTheVectorPaths) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 13u, 14u, 15u, 16u, 767u, 768u, 769u, 5000u, 100001u}) {
    const TPxBytes data = RandomBytes(n, static_cast<std::uint32_t>(n) + 77);
    std::string expected = TPxEncoderMIME::EncodeBytes(data);
    for (auto& c : expected) c = c == '+' ? '/' : c == '/' ? '+' : c;
    const std::string swapped = TSwappedEncoder::EncodeBytes(data);
    ASSERT_EQ(swapped, expected) << n;
    ASSERT_EQ(TSwappedDecoder::DecodeBytes(swapped), data) << n;
    std::string broken = swapped;  // line breaks every 76 characters go the skipping way
    for (std::size_t at = 76; at < broken.size(); at += 78) broken.insert(at, "\r\n");
    ASSERT_EQ(TSwappedDecoder::DecodeBytes(broken), data) << n;
  }
}

}  // namespace
}  // namespace Praxo
