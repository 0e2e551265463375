// Stream services of the system package.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "PxTestProcess.h"
#include "rtl/PxStrings.h"
#include "system/PxStream.h"

namespace Praxo {
namespace {

// A stream that cannot seek and counts what is taken from it, like a connection's stream.
class TOneWayStream : public TStream {
 public:
  explicit TOneWayStream(std::string data) : FData(std::move(data)) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // The count is cut to what is left, so a read at the end returns 0, which tells the reader
    // that the data is over.
    std::int64_t n = std::min<std::int64_t>(count, std::int64_t(FData.size() - FPos));
    std::memcpy(buffer, FData.data() + FPos, std::size_t(n));
    FPos += std::size_t(n);
    return n;
  }
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // Throwing here makes any attempt to step back fail loudly, so a line reader must manage without
  // seeking.
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { throw EStreamError("no seek"); }
  std::string Rest() const { return FData.substr(FPos); }

 private:
  std::string FData;
  std::size_t FPos = 0;
};

TEST(PxStream, ReadLnOnSeekableAndOneWayStreams) {
  // Covers CR LF, a lone LF, an empty line and a last line with no break. The lone CR after
  // "three" is not a break here and stays in the line, unlike in TStrings::SetText.
  const std::string data = "one\r\ntwo\nthree\rstill three\n\nlast";
  const std::vector<std::string> lines{"one", "two", "three\rstill three", "", "last"};
  TStringStream memory(data);
  TOneWayStream oneWay(data);
  // The casts give both list elements one type; with two different pointer types the loop's braced
  // list would not compile.
  for (TStream* s : {static_cast<TStream*>(&memory), static_cast<TStream*>(&oneWay)}) {
    std::vector<std::string> got;
    std::string line;
    while (ReadLnFromStream(*s, line)) got.push_back(line);
    EXPECT_EQ(got, lines);
    EXPECT_FALSE(ReadLnFromStream(*s, line));
  }
  // Nothing after the line is taken from either kind of stream.
  TOneWayStream source("HEAD\r\nbody bytes");
  EXPECT_EQ(ReadLnFromStream(source), "HEAD");
  // This stream cannot take bytes back, so the reader has to stop right after the LF or the body
  // would lose its start.
  EXPECT_EQ(source.Rest(), "body bytes");
  TStringStream seekable("HEAD\r\nbody bytes");
  EXPECT_EQ(ReadLnFromStream(seekable), "HEAD");
  // "HEAD" and its CR LF make 6 bytes. Even if more was read ahead, the position must end there.
  EXPECT_EQ(seekable.Position(), 6);

  // A pipe: the descriptor cannot seek.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Nine bytes fit in the pipe's buffer, so writing before anyone reads does not block this single
  // thread.
  ASSERT_EQ(write(fds[1], "line\nnext", 9), 9);
  close(fds[1]);
  THandleStream pipeStream(fds[0]);
  EXPECT_FALSE(PxStreamIsSeekable(pipeStream));
  EXPECT_EQ(ReadLnFromStream(pipeStream), "line");
  char rest[8] = {};
  // Reading from the descriptor itself shows that nothing was held back in the stream: exactly the
  // 4 bytes of "next" remain. The array starts as zeros, so the text is terminated for the
  // comparison below.
  EXPECT_EQ(read(fds[0], rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "next");
  close(fds[0]);
}

TEST(PxStream, ReadLnLimitAndEncoding) {
  std::string line;
  std::string longLine(10000, 'x');
  TStringStream s(longLine + "\nend\n");
  // A line over the limit is handed out in pieces and nothing is lost: 4096, 4096 and then 1808
  // bytes up to the break. Only the last piece takes the break with it, so the next call gives
  // "end".
  EXPECT_EQ(ReadLnFromStream(s, 4096).size(), 4096u);
  EXPECT_EQ(ReadLnFromStream(s, 4096).size(), 4096u);
  EXPECT_EQ(ReadLnFromStream(s, 4096).size(), 10000u - 8192u);
  EXPECT_EQ(ReadLnFromStream(s), "end");
  // A line break that falls exactly on a block boundary of the seekable reader.
  TStringStream edge(std::string(4095, 'y') + "\r\nz");
  // The CR is byte 4096 and the LF byte 4097. A length of 4095 shows that the CR was dropped, and
  // "z" that the LF was not taken for an empty line.
  EXPECT_EQ(ReadLnFromStream(edge).size(), 4095u);
  EXPECT_EQ(ReadLnFromStream(edge), "z");

  // Line breaks (CR LF split too) around the sizes where the reader's blocks end.
  std::string many;
  std::vector<std::size_t> lengths;
  for (std::size_t n : {254u, 255u, 256u, 257u, 767u, 768u, 3839u, 3840u, 16383u, 16384u}) {
    many += std::string(n, 'q') + "\r\n";
    lengths.push_back(n);
  }
  TStringStream blocks(many);
  // A CR LF pair handled wrongly would make a line one byte too long or add an empty line, which
  // would shift all the lengths after it.
  for (std::size_t n : lengths) EXPECT_EQ(ReadLnFromStream(blocks).size(), n);
  EXPECT_FALSE(ReadLnFromStream(blocks, line));

  TStringStream latin1("caf\xE9\n");
  // The single byte E9 becomes the two UTF-8 bytes C3 A9; -1 sets no length limit.
  EXPECT_EQ(ReadLnFromStream(latin1, -1, PraxoTextEncoding_8Bit()), "caf\xC3\xA9");
}

TEST(PxStream, StringsAndBytes) {
  TMemoryStream m;
  WriteStringToStream(m, "h\xC3\xA9llo", PraxoTextEncoding_8Bit());
  EXPECT_EQ(m.Size(), 5);
  m.SetPosition(1);
  // The count is in stream bytes, not in bytes of the result: E9 and 'l' are two bytes in the
  // stream but three in UTF-8.
  EXPECT_EQ(ReadStringFromStream(m, 2, PraxoTextEncoding_8Bit()), "\xC3\xA9l");
  EXPECT_EQ(ReadStringFromStream(m, 100, PraxoTextEncoding_8Bit()), "lo");  // fewer left
  m.SetPosition(0);
  EXPECT_EQ(ReadStringFromStream(m, -1, PraxoTextEncoding_8Bit()), "h\xC3\xA9llo");

  TPxBytes bytes{9};
  m.SetPosition(0);
  // Reads 2 bytes to index 1, so the 9 at index 0 must survive.
  EXPECT_EQ(ReadTPxBytesFromStream(m, bytes, 2, 1), 2);
  EXPECT_EQ(bytes, (TPxBytes{9, 'h', 0xE9}));
  // Only 3 bytes are left, and the buffer must follow what is there, not the count of 2^40, which
  // could not be allocated.
  EXPECT_EQ(ReadTPxBytesFromStream(m, bytes, std::int64_t(1) << 40), 3);  // a huge count
  EXPECT_EQ(bytes, (TPxBytes{'l', 'l', 'o'}));
  TMemoryStream out;
  WriteTPxBytesToStream(out, bytes, 2, 1);
  WriteTPxBytesToStream(out, bytes, -1, 5);  // index past the end: nothing
  EXPECT_EQ(out.Size(), 2);

  TPxSizeCountingStream counter;
  WriteStringToStream(counter, "12345");
  counter.Write("ab", 2);
  EXPECT_EQ(counter.Size(), 7);
}

// A stream that produces a fixed text through the overridable operations.
class TTextSource : public TPxBaseStream {
 public:
  explicit TTextSource(std::string text) : FText(std::move(text)) {}

 protected:
  std::int64_t PxRead(TPxBytes& buffer, std::int64_t offset, std::int64_t count) override {
    // Relies on FPos not lying beyond the end of the text, and on the caller having made room for
    // offset + count bytes in the buffer.
    std::int64_t n = std::min<std::int64_t>(count, std::int64_t(FText.size()) - FPos);
    std::memcpy(buffer.data() + offset, FText.data() + FPos, std::size_t(n));
    FPos += n;
    return n;
  }
  std::int64_t PxWrite(const TPxBytes& buffer, std::int64_t offset, std::int64_t count) override {
    // Appends wherever FPos stands and does not move it. The test therefore seeks to the end
    // before writing and sets the position again before reading.
    FText.append(reinterpret_cast<const char*>(buffer.data() + offset), std::size_t(count));
    return count;
  }
  std::int64_t PxSeek(std::int64_t offset, TSeekOrigin origin) override {
    if (origin == TSeekOrigin::soBeginning) FPos = offset;
    if (origin == TSeekOrigin::soCurrent) FPos += offset;
    if (origin == TSeekOrigin::soEnd) FPos = std::int64_t(FText.size()) + offset;
    return FPos;
  }
  void PxSetSize(std::int64_t newSize) override { FText.resize(std::size_t(newSize)); }

 private:
  std::string FText;
  std::int64_t FPos = 0;
};

TEST(PxStream, BaseStreamRunsTheOverridableOperations) {
  TTextSource s("first\nsecond\n");
  // The class keeps its text private, so the base can learn the length only through the overrides;
  // a seek to soEnd with offset 0 returns it. "first\n" and "second\n" are 6 + 7 bytes.
  EXPECT_EQ(s.Size(), 13);
  EXPECT_EQ(ReadLnFromStream(s), "first");
  EXPECT_EQ(s.Position(), 6);
  s.Seek(0, TSeekOrigin::soEnd);
  WriteStringToStream(s, "third");
  s.SetPosition(6);
  EXPECT_EQ(ReadStringFromStream(s), "second\nthird");
  s.SetSize(5);
  EXPECT_EQ(s.Size(), 5);
}

TEST(PxStream, FileStreams) {
  PxTest::TempDir dir;
  std::string file = dir.File("log.txt");
  {
    // Each stream lives in its own block, so the file is closed before the next one opens it or
    // its content is checked.
    TPxAppendFileStream a(file);  // created when missing
    WriteStringToStream(a, "one\n");
  }
  {
    TPxAppendFileStream a(file);  // writes at the end
    WriteStringToStream(a, "two\n");
  }
  EXPECT_EQ(PxTest::ReadFile(file), "one\ntwo\n");
  {
    TPxReadFileExclusiveStream r(file);
    EXPECT_EQ(ReadLnFromStream(r), "one");
    // Opened while the exclusive reader is still alive: a second reader is let in, and it starts
    // at the beginning with a position of its own.
    TPxReadFileNonExclusiveStream r2(file);
    EXPECT_EQ(ReadStringFromStream(r2), "one\ntwo\n");
  }
  {
    TPxFileCreateStream c(file);  // empties it
    WriteStringToStream(c, "new");
  }
  EXPECT_EQ(PxTest::ReadFile(file), "new");
  EXPECT_THROW(TPxReadFileExclusiveStream(dir.File("missing")), EFOpenError);
  EXPECT_THROW(TPxAppendFileStream(dir.File("no/such/dir")), EFOpenError);
  EXPECT_THROW(TPxFileCreateStream(dir.File("no/such/dir")), EFCreateError);
}

TEST(PxStream, SplitIntoStringListsAndPairs) {
  TStringList list;
  list.Add("stale");
  // Splitting replaces the old content, so "stale" goes. With the last argument true, blanks at
  // the ends and in runs give no empty entries.
  SplitDelimitedString("  a   b  ", list, ' ', true);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(list[1], "b");
  PraxoAddPair(list, "name", "value=1");
  EXPECT_EQ(list[2], "name=value=1");
  // The name ends at the first '=', so a value may hold more of them.
  EXPECT_EQ(list.Values("name"), "value=1");
}

}  // namespace
}  // namespace Praxo
