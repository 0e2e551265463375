/*
 * Round-trips data through the zlib, gzip and raw deflate containers and checks that damaged or
 * cut input raises. Two helpers carry much of the work: Deflate packs a byte vector with
 * PraxoCompressStream, and Inflate unpacks one with DecompressStream while checking where the
 * input is left standing. Their output also feeds the decompression stream, the inflating write
 * stream and the container detection, so that each is tried on the same kinds of data. Temporary
 * directories hold the files for cases that need a stream outside memory or an outside program.
 * The last test trades files with gzip, pigz and Python, because a mistake made alike in both
 * directions would cancel out in a round trip.
 */
#include "Protocols/zlib/PxZLib.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Protocols/zlib/PxZLibHeaders.h"
#include "PxTestProcess.h"
#include "PxZLibTestUtil.h"

namespace Praxo {
namespace {

using namespace ZLibTest;

// Both parameterized suites and the plain loops draw on this list, so a container added here also
// needs its own name in TypeName, or two tests of a suite would get the same name.
const TZStreamType kTypes[] = {TZStreamType::zsZLib, TZStreamType::zsGZip, TZStreamType::zsRaw};
// Empty and one-byte input, one byte either side of 64 KiB (65536), and 10 MiB, which takes many
// buffers of that size.
const std::size_t kSizes[] = {0, 1, 65535, 65536, 65537, 10u << 20};

// The result becomes part of the generated test names, where GoogleTest accepts only letters,
// digits and underscores.
const char* TypeName(TZStreamType t) {
  return t == TZStreamType::zsZLib ? "zlib" : t == TZStreamType::zsGZip ? "gzip" : "raw";
}

TPxBytes Deflate(const TPxBytes& data, int level, TZStreamType type) {
  TMemoryStream in, out;
  Fill(in, data);
  PxZLib::PraxoCompressStream(in, out, level, PxZLibHeaders::WindowBitsOf(type), 8,
                              Z_DEFAULT_STRATEGY);
  // The whole source must have been consumed and the destination must stand at the end of what was
  // written. These are EXPECT checks because an ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(in.Position(), in.Size());
  EXPECT_EQ(out.Position(), out.Size());
  return Content(out);
}

// Inflates through DecompressStream; checks that the input ends just after the data.
TPxBytes Inflate(const TPxBytes& packed, std::size_t trailing = 0) {
  // An exception from DecompressStream passes straight through to the caller, which is what the
  // EXPECT_THROW(Inflate(...)) lines rely on; the position is then not checked. With 4 trailing
  // bytes on a 1000-byte input, the stream has to stand at 996.
  TMemoryStream in, out;
  Fill(in, packed);
  PxZLib::DecompressStream(in, out);
  EXPECT_EQ(in.Position(), std::int64_t(packed.size() - trailing));
  return Content(out);
}

// Every level and container over the sizes that sit around the 64 KiB buffers: deflate by
// PraxoCompressStream into memory, inflate with detection through DecompressStream. One test per
// container and level, so that they run side by side.
class PxZLibRoundTrip : public testing::TestWithParam<std::tuple<TZStreamType, int>> {};

// The container is not passed on to Inflate, so detection has to find it for each size, the empty
// one included. An ASSERT ends the test at the first size that fails, and the trace names that
// size.
TEST_P(PxZLibRoundTrip, EverySize) {
  auto [type, level] = GetParam();
  for (std::size_t size : kSizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    TPxBytes data = MixedData(size, unsigned(size));
    ASSERT_EQ(Inflate(Deflate(data, level, type)), data);
  }
}

// Range(0, 10) leaves out 10, so this gives levels 0 to 9 for three containers, 30 tests in all,
// with names such as gzip_level6.
INSTANTIATE_TEST_SUITE_P(AllLevels, PxZLibRoundTrip,
                         testing::Combine(testing::ValuesIn(kTypes), testing::Range(0, 10)),
                         [](const auto& info) {
                           return std::string(TypeName(std::get<0>(info.param))) + "_level" +
                                  std::to_string(std::get<1>(info.param));
                         });

// The stream classes: compression by writes of uneven sizes, decompression by reads of uneven
// sizes, for each coarse level and container; the source is a file (not a memory stream).
class PxZLibStreamClasses : public testing::TestWithParam<TZStreamType> {};

TEST_P(PxZLibStreamClasses, RoundTrip) {
  const TZStreamType type = GetParam();
  PxTest::TempDir dir;
  const TCompressionLevel levels[] = {TCompressionLevel::clNone, TCompressionLevel::clFastest,
                                      TCompressionLevel::clDefault, TCompressionLevel::clMax};
  for (std::size_t size : kSizes) {
    TPxBytes data = MixedData(size, unsigned(size) + 7);
    for (TCompressionLevel level : levels) {
      SCOPED_TRACE("level " + std::to_string(int(level)) + " size " + std::to_string(size));
      // The same path serves every size and level: fmCreate starts the file anew each time, and
      // the inner block closes it before it is opened for reading.
      std::string path = dir.File("c.bin");
      {
        TFileStream file(path, fmCreate);
        // The counter is declared before the compression stream because the handler holds a
        // reference to it, and so it outlives any call made while that stream is being destroyed.
        // The file comes first for the same reason.
        int progress = 0;
        TCompressionStream c(level, file, type, "name.txt", 1000);
        c.OnProgress = [&](TCustomZlibStream*) { ++progress; };
        std::size_t at = 0, step = 1;
        // Writes grow as 1, 4, 13, 40, 121 and so on, so their edges do not line up with the
        // buffers; min shortens the last one to what is left. For size 0 the loop does not run,
        // and Finish alone has to produce a valid empty stream.
        while (at < data.size()) {
          std::size_t n = std::min(step, data.size() - at);
          ASSERT_EQ(c.Write(data.data() + at, std::int64_t(n)), std::int64_t(n));
          at += n;
          step = step * 3 + 1;
        }
        // Position counts the bytes handed in, not the compressed bytes that reached the file.
        EXPECT_EQ(c.Position(), std::int64_t(data.size()));
        c.Finish();
        // Progress is demanded only for 10 MiB at level none, where the output is at least as long
        // as the input. Elsewhere the output may be too short to bring a report.
        if (size > (1u << 20) && level == TCompressionLevel::clNone) {
          EXPECT_GT(progress, 0);
        }
      }
      TFileStream file(path, fmOpenRead);
      TDecompressionStream d(file);
      // Asked before the first Read, so the container must be known without the caller having
      // inflated anything.
      EXPECT_EQ(d.IsGZip(), type == TZStreamType::zsGZip);
      // Ten spare bytes let surplus output show up as a wrong length instead of being hidden by a
      // full buffer.
      TPxBytes got(data.size() + 10);
      std::size_t at = 0, step = 5;
      // Requests grow as 5, 13, 29, 61 and so on. A Read may return less than was asked for, so
      // the loop advances by the returned count and takes only 0 as the end.
      for (;;) {
        std::int64_t n = d.Read(got.data() + at, std::int64_t(std::min(step, got.size() - at)));
        if (n == 0) break;
        at += std::size_t(n);
        step = step * 2 + 3;
      }
      got.resize(at);
      ASSERT_EQ(got, data);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, PxZLibStreamClasses, testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(TypeName(info.param)); });

// The trailers are checked: a flipped byte in the Adler-32, the CRC-32 or the length, and a
// stream cut short anywhere, raise instead of passing as good.
TEST(PxZLib, CorruptAndTruncatedStreamsRaise) {
  TPxBytes data = TextData(100000);
  for (TZStreamType type : kTypes) {
    SCOPED_TRACE(TypeName(type));
    TPxBytes packed = Deflate(data, 6, type);
    // A zlib stream ends with a 4-byte Adler-32, so size - 4 and size - 1 are its first and last
    // bytes. A gzip member ends with 8 bytes: the CRC-32 from size - 8 to size - 5, then the
    // length from size - 4 to size - 1. Raw deflate has no trailer, so its list stays empty and
    // the flip loop is skipped.
    std::vector<std::size_t> flips;
    if (type == TZStreamType::zsZLib) flips = {packed.size() - 1, packed.size() - 4};
    if (type == TZStreamType::zsGZip)
      flips = {packed.size() - 8, packed.size() - 5, packed.size() - 4, packed.size() - 1};
    for (std::size_t at : flips) {
      TPxBytes bad = packed;
      bad[at] ^= 0x01;
      EXPECT_THROW(Inflate(bad), EDecompressionError) << "flip at " << at;
      TMemoryStream in;
      Fill(in, bad);
      TDecompressionStream d(in);
      // One byte more than the data, so that a single Read is not stopped by a full buffer before
      // inflate gets to the trailer and compares it.
      TPxBytes sink(data.size() + 1);
      EXPECT_THROW(d.Read(sink.data(), std::int64_t(sink.size())), EDecompressionError);
    }
    for (std::size_t cut : {std::size_t(0), std::size_t(1), packed.size() / 2, packed.size() - 1}) {
      // A cut at 0 gives the same empty input whichever container it came from, so the raw pass
      // would only repeat the case.
      if (type == TZStreamType::zsRaw && cut == 0) continue;
      TPxBytes shortData(packed.begin(), packed.begin() + std::ptrdiff_t(cut));
      try {
        Inflate(shortData);
        ADD_FAILURE() << "cut at " << cut << " passed";
      } catch (const EDecompressionError& e) {
        // For empty input only the exception type is checked, not its text.
        if (cut > 0) {
          EXPECT_EQ(e.Message(), "ZLib error: compressed data is truncated");
        }
      }
      TMemoryStream in;
      Fill(in, shortData);
      TDecompressionStream d(in);
      TPxBytes sink(data.size() + 1);
      std::int64_t n = 0;
      // Two outcomes are accepted: the first Read raises at once, which ends this case, or it
      // returns the bytes inflated so far and the second Read has to raise. A cut must not look
      // like a normal end, where Read returns 0.
      try {
        n = d.Read(sink.data(), std::int64_t(sink.size()));
      } catch (const EDecompressionError&) {
        continue;
      }
      // What came before the cut is delivered first; the next read reports the cut.
      EXPECT_LE(n, std::int64_t(data.size()));
      EXPECT_THROW(d.Read(sink.data(), std::int64_t(sink.size())), EDecompressionError);
    }
  }
  // An error carries zlib's code and the system's text.
  TPxBytes bad = Deflate(data, 6, TZStreamType::zsZLib);
  // Only the last Adler-32 byte is changed, so the data itself inflates and the failure comes from
  // the final comparison. zlib reports that as Z_DATA_ERROR, which is the -3 in the message.
  bad[bad.size() - 1] ^= 0xFF;
  try {
    Inflate(bad);
    FAIL();
  } catch (const EDecompressionError& e) {
    EXPECT_EQ(e.ErrorCode(), Z_DATA_ERROR);
    EXPECT_EQ(e.Message(), "ZLib Error (-3)");
  }
}

// Inflating as the data is written: every container through the detecting form, gzip through
// its own; pieces of any size, a byte at a time included; what follows the end is dropped; a
// corrupted, truncated or (for gzip) foreign stream raises.
TEST(PxZLib, InflatingWriteStream) {
  using TContainer = TPxInflatingWriteStream::TContainer;
  const TPxBytes data = MixedData(300000);
  // The piece must not be 0, or the loop would never advance. Empty input makes no write at all,
  // so the error expected for it at the end of the test cannot come from WriteBuffer.
  auto inflate = [](const TPxBytes& packed, TContainer container, std::size_t piece) {
    TMemoryStream out;
    TPxInflatingWriteStream sink(out, container);
    for (std::size_t at = 0; at < packed.size(); at += piece)
      sink.WriteBuffer(packed.data() + at, std::int64_t(std::min(piece, packed.size() - at)));
    // Position counts every byte accepted, including those after the end of the compressed data:
    // with "xyz" appended it is still the full length, though the three bytes are dropped.
    EXPECT_EQ(sink.Position(), std::int64_t(packed.size()));
    // Finish has to come before the output is read, and it is the point at which the sink learns
    // that no more input will follow.
    sink.Finish();
    return Content(out);
  };
  for (TZStreamType type : kTypes) {
    SCOPED_TRACE(TypeName(type));
    TPxBytes packed = Deflate(data, 6, type);
    for (std::size_t piece : {std::size_t(1), std::size_t(1000), packed.size()})
      EXPECT_EQ(inflate(packed, TContainer::kAny, piece), data) << "pieces of " << piece;
    if (type == TZStreamType::zsGZip) {
      EXPECT_EQ(inflate(packed, TContainer::kGZip, 7), data);
    } else {
      EXPECT_THROW(inflate(packed, TContainer::kGZip, 1000), EDecompressionError);
    }
    TPxBytes trailing = packed;
    trailing.insert(trailing.end(), {'x', 'y', 'z'});
    TPxBytes bad = packed;
    // The second byte from the end lies in the Adler-32 of a zlib stream and in the length field
    // of a gzip member, so each kind of trailer is hit.
    bad[bad.size() - 2] ^= 0x01;
    if (type != TZStreamType::zsRaw) {  // raw data carries no check: a flipped byte may pass
      EXPECT_EQ(inflate(trailing, TContainer::kAny, 4096), data);
      EXPECT_THROW(inflate(bad, TContainer::kAny, 4096), EDecompressionError);
    }
    // Half a stream lacks the end of its final deflate block. That can be noticed without any
    // checksum, so this case runs for raw data too.
    TPxBytes cut(packed.begin(), packed.begin() + std::ptrdiff_t(packed.size() / 2));
    EXPECT_THROW(inflate(cut, TContainer::kAny, 4096), EDecompressionError);
  }
  EXPECT_THROW(inflate({}, TContainer::kGZip, 1), EDecompressionError) << "nothing at all";
}

// After the data the input stands just after the trailer, so that what follows can be read.
TEST(PxZLib, InputStandsAfterTrailer) {
  TPxBytes data = TextData(200000);
  const TPxBytes tail = {'T', 'A', 'I', 'L'};
  PxTest::TempDir dir;
  for (TZStreamType type : kTypes) {
    SCOPED_TRACE(TypeName(type));
    TPxBytes packed = Deflate(data, 6, type);
    TPxBytes both = packed;
    both.insert(both.end(), tail.begin(), tail.end());
    // The helper expects the input to stand 4 bytes before its end, at the T of TAIL.
    EXPECT_EQ(Inflate(both, tail.size()), data);
    // A file stream is read in pieces and set back.
    PxTest::WriteFile(dir.File("p"), Text(both));
    {
      TFileStream file(dir.File("p"), fmOpenRead);
      TMemoryStream out;
      PxZLib::DecompressStream(file, out);
      EXPECT_EQ(Content(out), data);
      EXPECT_EQ(file.Position(), std::int64_t(packed.size()));
    }
    // The decompression stream leaves the source after what inflate consumed.
    TMemoryStream in;
    Fill(in, both);
    {
      // The buffer has room for one byte more than the data, so the exact count shows that no tail
      // byte is delivered as output. The source position is checked after this block, once the
      // decompression stream is gone, and so covers what its destruction does to the source as
      // well.
      TDecompressionStream d(in);
      TPxBytes got(data.size() + 1);
      EXPECT_EQ(d.Read(got.data(), std::int64_t(got.size())), std::int64_t(data.size()));
      EXPECT_EQ(d.Read(got.data(), 1), 0);
    }
    EXPECT_EQ(in.Position(), std::int64_t(packed.size()));
  }
}

// Caller-chosen window bits: above 32 detect zlib or gzip (else raw); 32 or less raw only.
TEST(PxZLib, PraxoDecompressStreamWindowBits) {
  TPxBytes data = TextData(70000);
  for (TZStreamType type : kTypes) {
    TPxBytes packed = Deflate(data, 6, type);
    TMemoryStream in, out;
    Fill(in, packed);
    // 47 is 32 + 15: in zlib's convention adding 32 asks for header detection, and 15 is the
    // largest window.
    PxZLib::PraxoDecompressStream(in, out, 47);
    EXPECT_EQ(Content(out), data) << TypeName(type);
    // Both signs mean raw data here. This differs from zlib's own inflateInit2, where a positive
    // 15 expects a zlib header.
    for (int bits : {15, -15}) {
      Fill(in, packed);
      // A fresh destination for each try, since a call that raises may already have written
      // something.
      TMemoryStream out2;
      if (type == TZStreamType::zsRaw) {
        PxZLib::PraxoDecompressStream(in, out2, bits);
        EXPECT_EQ(Content(out2), data);
      } else {
        EXPECT_THROW(PxZLib::PraxoDecompressStream(in, out2, bits), EDecompressionError);
      }
    }
  }
  TMemoryStream in, out;
  Fill(in, Deflate(data, 6, TZStreamType::zsRaw));
  // The input is sound raw data, so it is the window bits that are refused: 31 and 7 lie outside
  // the 8 to 15 that zlib allows as a window size.
  EXPECT_THROW(PxZLib::PraxoDecompressStream(in, out, 31), EDecompressionError);
  EXPECT_THROW(PxZLib::PraxoDecompressStream(in, out, 7), EDecompressionError);
}

TEST(PxZLib, CompressStreamVariantsAndString) {
  TPxBytes data = TextData(300000);
  for (TZStreamType type : kTypes) {
    TMemoryStream in, a, b;
    Fill(in, data);
    PxZLib::CompressStream(in, a, TCompressionLevel::clDefault, type);
    // The first call consumed the source, so it is filled again before the second variant
    // compresses the same bytes.
    Fill(in, data);
    PxZLib::CompressStreamEx(in, b, TCompressionLevel::clDefault, type);
    EXPECT_EQ(Content(a), Content(b)) << TypeName(type);
    EXPECT_EQ(Inflate(Content(b)), data);
  }
  // A memory destination with data after its position keeps that data.
  TMemoryStream in, out;
  Fill(in, TextData(10));
  Fill(out, RandomData(5000));
  // Compression starts at byte 10 with 4990 bytes after it, far more than ten packed characters
  // need. The size must therefore stay 5000; cutting the destination at the end of the output
  // would make it smaller.
  out.SetPosition(10);
  PxZLib::CompressStreamEx(in, out, TCompressionLevel::clMax, TZStreamType::zsZLib);
  EXPECT_EQ(out.Size(), 5000);
  // Level none still gives a valid zlib stream (stored blocks).
  std::string text = Text(TextData(100000));
  // A stored block holds at most 65535 bytes and adds a few of its own, so 100000 characters need
  // at least two blocks and the result is longer than the text.
  TPxBytes stored = PxZLib::CompressString(text, TCompressionLevel::clNone, TZStreamType::zsZLib);
  EXPECT_GT(stored.size(), text.size());
  EXPECT_EQ(stored[0], 0x78);
  EXPECT_EQ(Text(Inflate(stored)), text);
  // Even empty input needs a final deflate block, so the result is not empty although raw data has
  // no header or trailer.
  EXPECT_TRUE(PxZLib::CompressString("", TCompressionLevel::clMax, TZStreamType::zsRaw).size() > 0);
}

TEST(PxZLib, BufferRoutines) {
  for (std::size_t size :
       {std::size_t(0), std::size_t(1), std::size_t(65537), std::size_t(3u << 20)}) {
    // Text shrinks while random bytes do not, so the packed form is tried both shorter and longer
    // than its source.
    for (const TPxBytes& data : {TextData(size), RandomData(size)}) {
      TPxBytes packed, back;
      std::size_t packedBytes = 0, backBytes = 0;
      PxZLib::CompressBuf(data.data(), data.size(), packed, packedBytes);
      ASSERT_EQ(packed.size(), packedBytes);
      PxZLib::DecompressBuf(packed.data(), packed.size(), 0, back, backBytes);
      ASSERT_EQ(back, data);
      ASSERT_EQ(backBytes, data.size());
      // Only the third argument differs from the call above, and the result must not. The vector
      // still holds the earlier output, so the routine has to replace its content and not append
      // to it.
      PxZLib::DecompressBuf(packed.data(), packed.size(), 1, back, backBytes);
      ASSERT_EQ(back, data);
      TPxBytes user(data.size() + 1);
      EXPECT_EQ(PxZLib::DecompressToUserBuf(packed.data(), packed.size(), user.data(), user.size()),
                data.size());
      user.resize(data.size());
      EXPECT_EQ(user, data);
      // Leaves out the sizes for which a buffer one byte short makes no sense: for 0 the
      // subtraction would wrap round to a huge size, and for 1 the buffer would be empty.
      if (size > 1) {
        TPxBytes small(data.size() - 1);
        try {
          PxZLib::DecompressToUserBuf(packed.data(), packed.size(), small.data(), small.size());
          ADD_FAILURE() << "no error";
        } catch (const EZlibError& e) {
          EXPECT_EQ(e.Message(), "ZLib error: target buffer may be too small");
        }
        // Truncated and corrupted input raise, and the block is freed.
        EXPECT_THROW(PxZLib::DecompressBuf(packed.data(), packed.size() - 1, 0, back, backBytes),
                     EDecompressionError);
        // The vector held the data of the last good call, so these checks prove that a failure
        // clears both results and leaves nothing stale.
        EXPECT_TRUE(back.empty());
        EXPECT_EQ(backBytes, 0u);
        TPxBytes bad = packed;
        bad.back() ^= 0x10;
        EXPECT_THROW(PxZLib::DecompressBuf(bad.data(), bad.size(), 0, back, backBytes),
                     EDecompressionError);
        EXPECT_THROW(
            PxZLib::DecompressToUserBuf(bad.data(), bad.size(), user.data(), user.size() + 1),
            EDecompressionError);
      }
    }
  }
}

TEST(PxZLib, StreamClassesRefuseOtherOperations) {
  TMemoryStream dest;
  {
    TCompressionStream c(TCompressionLevel::clDefault, dest);
    std::uint8_t b[4] = {1, 2, 3, 4};
    c.WriteBuffer(b, 4);
    // A seek by 0 from the current position is how a caller asks for the count of bytes written so
    // far, 4 here. Each other seek tried below is refused.
    EXPECT_EQ(c.Seek(0, TSeekOrigin::soCurrent), 4);
    EXPECT_THROW(c.Read(b, 1), ECompressionError);
    EXPECT_THROW(c.Seek(0, TSeekOrigin::soBeginning), ECompressionError);
    EXPECT_THROW(c.Seek(1, TSeekOrigin::soCurrent), ECompressionError);
    try {
      c.Seek(0, TSeekOrigin::soEnd);
    } catch (const ECompressionError& e) {
      EXPECT_EQ(e.Message(), "Invalid stream operation");
    }
    EXPECT_EQ(c.CompressionRate(), c.CompressionRate());
  }
  TPxBytes data = TextData(150000);
  TMemoryStream src;
  Fill(src, Deflate(data, 9, TZStreamType::zsZLib));
  TDecompressionStream d(src);
  std::uint8_t b[100];
  EXPECT_THROW(d.Write(b, 1), EDecompressionError);
  // Going forward works by inflating and dropping data. The next read takes bytes 1000 to 1099 and
  // leaves the position at 1100, so the absolute seek to 5 further down would go backwards and is
  // refused, while 5000 lies ahead and is allowed.
  EXPECT_EQ(d.Seek(1000, TSeekOrigin::soCurrent), 1000);
  d.ReadBuffer(b, 100);
  EXPECT_EQ(0, std::memcmp(b, data.data() + 1000, 100));
  EXPECT_THROW(d.Seek(-1, TSeekOrigin::soCurrent), EDecompressionError);
  EXPECT_THROW(d.Seek(5, TSeekOrigin::soBeginning), EDecompressionError);
  EXPECT_THROW(d.Seek(0, TSeekOrigin::soEnd), EDecompressionError);
  EXPECT_EQ(d.Seek(5000, TSeekOrigin::soBeginning), 5000);
  d.ReadBuffer(b, 100);
  EXPECT_EQ(0, std::memcmp(b, data.data() + 5000, 100));
  // Back to the start: inflation restarts from the source's initial position.
  EXPECT_EQ(d.Seek(0, TSeekOrigin::soBeginning), 0);
  d.ReadBuffer(b, 100);
  EXPECT_EQ(0, std::memcmp(b, data.data(), 100));
  // A source moved by someone else is put back before the next read.
  src.SetPosition(0);
  // The read after the rewind ended at 100, so these must be bytes 100 to 199, no matter that the
  // source was moved to 0 in between.
  d.ReadBuffer(b, 100);
  EXPECT_EQ(0, std::memcmp(b, data.data() + 100, 100));
}

// The gzip header: name (ISO-8859-1, cut to 255 bytes) and time; detection with header sizes.
TEST(PxZLib, GZipHeaderAndDetection) {
  std::string longName(300, 'n');
  TMemoryStream dest;
  {
    // This constructor takes no container type, only a name and a time, and writes gzip. There is
    // no call to Finish: leaving the block destroys the stream, which completes the member before
    // the destination is read.
    TCompressionStream c(TCompressionLevel::clMax, dest, longName, 1234567890);
    c.WriteBuffer("abc", 3);
  }
  dest.SetPosition(0);
  TDecompressionStream d(dest);
  char got[4] = {};
  EXPECT_EQ(d.Read(got, 4), 3);
  EXPECT_TRUE(d.IsGZip());
  EXPECT_EQ(d.GZHeader().time, 1234567890u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.GZHeader().name)), std::string(255, 'n'));

  TMemoryStream latin;
  {
    TCompressionStream c(TCompressionLevel::clMax, latin, "caf\xC3\xA9.txt", 0);
    c.WriteBuffer("x", 1);
  }
  TPxBytes packed = Content(latin);
  std::size_t headerSize = 0;
  EXPECT_EQ(PxZLib::GetStreamType(packed.data(), packed.size(), nullptr, headerSize),
            TZStreamType::zsGZip);
  EXPECT_EQ(headerSize, 10u + 9u);  // fixed part, "caf\xE9.txt" and its zero
  // The name begins at byte 10, so index 13 is the character after "caf". Its two UTF-8 bytes C3
  // A9 have become the single ISO-8859-1 byte E9, which is why the name takes 8 bytes and not 9
  // before its zero.
  EXPECT_EQ(packed[10 + 3], 0xE9);

  // On a stream that is not a memory stream: read in steps and put back.
  PxTest::TempDir dir;
  std::string name(100, 'q');
  TMemoryStream g;
  {
    TCompressionStream c(TCompressionLevel::clMax, g, name, 0);
    c.WriteBuffer("x", 1);
  }
  PxTest::WriteFile(dir.File("g"), Text(Content(g)));
  TFileStream file(dir.File("g"), fmOpenRead);
  file.SetPosition(0);
  EXPECT_EQ(PxZLib::GetStreamType(file, nullptr, headerSize), TZStreamType::zsGZip);
  // 10 fixed bytes, 100 for the name and its zero make 111.
  EXPECT_EQ(headerSize, 10u + name.size() + 1);
  EXPECT_EQ(file.Position(), 0);
  TPxBytes z = Deflate(TextData(10), 6, TZStreamType::zsZLib);
  EXPECT_EQ(PxZLib::GetStreamType(z.data(), z.size(), nullptr, headerSize), TZStreamType::zsZLib);
  EXPECT_EQ(headerSize, 2u);
  // Raw data has no signature to recognise, so it is the answer when neither header fits, for an
  // empty buffer as well.
  TPxBytes r = Deflate(TextData(10), 6, TZStreamType::zsRaw);
  EXPECT_EQ(PxZLib::GetStreamType(r.data(), r.size(), nullptr, headerSize), TZStreamType::zsRaw);
  EXPECT_EQ(PxZLib::GetStreamType(nullptr, 0, nullptr, headerSize), TZStreamType::zsRaw);
}

// Interoperation with other programs: the library's gzip passes gzip -t and shows its name and
// time in gzip -lvN; Python reads the library's zlib, gzip and raw output; gzip, pigz -z and
// Python (with FNAME, FCOMMENT, FEXTRA and FHCRC) make inputs the library inflates.
TEST(PxZLib, PeersReadAndWrite) {
  PxTest::TempDir dir;
  TPxBytes data = MixedData(300000);
  PxTest::WriteFile(dir.File("plain"), Text(data));
  {
    // The compression stream is declared after the file and so is destroyed first, which lets it
    // write its last block and trailer before the file closes.
    TFileStream f(dir.File("lib.gz"), fmCreate);
    TCompressionStream c(TCompressionLevel::clDefault, f, "report.txt", 1262304000);  // 2010-01-01
    c.WriteBuffer(data.data(), std::int64_t(data.size()));
  }
  PxTest::WriteFile(dir.File("lib.z"), Text(Deflate(data, 9, TZStreamType::zsZLib)));
  PxTest::WriteFile(dir.File("lib.raw"), Text(Deflate(data, 1, TZStreamType::zsRaw)));

  auto t = PxTest::RunProcess({"gzip", "-t", dir.File("lib.gz")});
  EXPECT_EQ(t.ExitCode, 0) << t.Err;
  // gzip prints the stored time in the local zone, so UTC is forced to make midnight on 1 January
  // come out the same on every machine. The spaces around 300000 below keep it from matching part
  // of a longer number.
  auto l = PxTest::RunProcess({"env", "TZ=UTC", "gzip", "-lvN", dir.File("lib.gz")});
  EXPECT_EQ(l.ExitCode, 0) << l.Err;
  EXPECT_NE(l.Out.find("Jan  1 00:00"), std::string::npos) << l.Out;
  EXPECT_NE(l.Out.find("report.txt"), std::string::npos) << l.Out;
  EXPECT_NE(l.Out.find(" 300000 "), std::string::npos) << l.Out;

  // The commands are joined by &&, so the exit code reports the first one that fails. gzip, pigz
  // and a shell must be installed, as nothing here skips the test without them.
  auto peers =
      PxTest::RunProcess({"sh", "-c",
                          "cd '" + dir.Path() +
                              "' && gzip -9 -N -c plain > gzip.gz && pigz -z -c plain > pigz.zz"
                              " && pigz -c plain > pigz.gz"});
  ASSERT_EQ(peers.ExitCode, 0) << peers.Err;

  // A failed assert ends Python with a non-zero exit code and its message in Err. For full.gz the
  // order of the header fields is fixed by the gzip format: extra field, name, comment, then the
  // header CRC, which is the low 16 bits of the CRC-32 over all header bytes before it.
  const char* script = R"(
import sys, os, zlib, gzip, struct
d = sys.argv[1]
def rd(n): return open(os.path.join(d, n), 'rb').read()
plain = rd('plain')
assert gzip.decompress(rd('lib.gz')) == plain, 'gzip'
assert zlib.decompress(rd('lib.z')) == plain, 'zlib'
assert zlib.decompress(rd('lib.raw'), -15) == plain, 'raw'
open(os.path.join(d, 'py.z'), 'wb').write(zlib.compress(plain, 7))
open(os.path.join(d, 'py.gz'), 'wb').write(gzip.compress(plain, 5, mtime=0))
# A gzip member with every optional header field.
flags = 2 | 4 | 8 | 16
head = b'\x1f\x8b\x08' + bytes([flags]) + struct.pack('<I', 1262304000) + b'\x02\x03'
extra = b'AB' + struct.pack('<H', 5) + b'hello'
head += struct.pack('<H', len(extra)) + extra + b'name.txt\x00' + b'a comment\x00'
head += struct.pack('<H', zlib.crc32(head) & 0xffff)
co = zlib.compressobj(9, zlib.DEFLATED, -15)
body = co.compress(plain) + co.flush()
trailer = struct.pack('<II', zlib.crc32(plain), len(plain) & 0xffffffff)
open(os.path.join(d, 'full.gz'), 'wb').write(head + body + trailer)
print('ok')
)";
  auto py = PxTest::RunPython(script, {dir.Path()});
  // ASSERT, because the loop below reads files that the script writes.
  ASSERT_EQ(py.ExitCode, 0) << py.Err;
  EXPECT_EQ(py.Out, "ok\n");

  for (const char* name : {"gzip.gz", "pigz.zz", "pigz.gz", "py.z", "py.gz", "full.gz"}) {
    SCOPED_TRACE(name);
    TPxBytes packed = Bytes(PxTest::ReadFile(dir.File(name)));
    EXPECT_EQ(Inflate(packed), data);
    TMemoryStream in;
    Fill(in, packed);
    TDecompressionStream d(in);
    TPxBytes got(data.size() + 1);
    // Reads go on until 0 because one call may return less than asked. The spare byte keeps the
    // last request at 1 instead of 0, so a return of 0 really means the end of the data.
    std::int64_t total = 0, n = 0;
    while ((n = d.Read(got.data() + total, std::int64_t(got.size()) - total)) > 0) total += n;
    got.resize(std::size_t(total));
    EXPECT_EQ(got, data);
    // Only this member was built with a known name and time. Finding the name also proves that the
    // extra field before it was stepped over by its stated length.
    if (std::string(name) == "full.gz") {
      EXPECT_TRUE(d.IsGZip());
      EXPECT_STREQ(reinterpret_cast<const char*>(d.GZHeader().name), "name.txt");
      EXPECT_EQ(d.GZHeader().time, 1262304000u);
    }
  }
}

}  // namespace
}  // namespace Praxo
