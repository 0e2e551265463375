#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <limits>
#include <string>

#include "PxTestProcess.h"
#include "rtl/PxStreams.h"
#include "rtl/PxSysUtils.h"

namespace Praxo {
namespace {

std::string Content(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

TEST(PxStreams, MemoryStreamPositionSizeAndSetSize) {
  TMemoryStream s;
  EXPECT_EQ(s.Size(), 0);
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);
  s.SetPosition(1);
  char buffer[8] = {};
  EXPECT_EQ(s.Read(buffer, 8), 4);  // short read at the end
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(s.Read(buffer, 8), 0);

  s.SetPosition(2);
  s.SetSize(8);  // grows with zeros, keeps the position
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(Content(s), std::string("hello\0\0\0", 8));
  s.SetSize(3);  // shrinks; the position stays inside
  EXPECT_EQ(s.Position(), 2);
  s.SetPosition(6);
  s.SetSize(4);  // a position beyond the new end moves to the end
  EXPECT_EQ(s.Position(), 4);

  s.SetPosition(6);  // writing beyond the end fills the gap with zeros
  s.WriteBuffer("!", 1);
  EXPECT_EQ(Content(s), std::string("hel\0\0\0!", 7));
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 5);
  EXPECT_EQ(s.Seek(1, TSeekOrigin::soCurrent), 6);
  EXPECT_EQ(s.Seek(-100, TSeekOrigin::soCurrent), 0);

  s.SetPosition(5);
  EXPECT_THROW(s.ReadBuffer(buffer, 3), EReadError);
  // A position far beyond the end neither wraps nor lets a write run wild.
  EXPECT_EQ(s.Seek(std::numeric_limits<std::int64_t>::max(), TSeekOrigin::soEnd),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_THROW(s.WriteBuffer("x", 1), EStreamError);
  EXPECT_EQ(s.Size(), 7);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

// Growing by writes and by capacity keeps every byte, from small blocks into large ones and back.
TEST(PxStreams, MemoryStreamKeepsItsBytesAcrossEveryBlockSize) {
  std::string piece(3000, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + i / 251);
  TMemoryStream s;
  std::string expected;
  while (expected.size() < (std::size_t{9} << 20)) {  // through several large-block sizes
    s.WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
    expected += piece;
  }
  EXPECT_EQ(Content(s), expected);
  s.SetCapacity(std::int64_t{40} << 20);
  EXPECT_GE(s.Capacity(), std::int64_t{40} << 20);
  EXPECT_EQ(Content(s), expected);
  s.SetSize(1000);  // a large block given back for a small one
  s.SetCapacity(1000);
  EXPECT_EQ(Content(s), expected.substr(0, 1000));
  s.SetSize(std::int64_t{3} << 20);  // and large again, zero-filled
  EXPECT_EQ(Content(s), expected.substr(0, 1000) + std::string((std::size_t{3} << 20) - 1000, '\0'));
  TMemoryStream moved;
  moved.LoadFromStream(s);
  EXPECT_EQ(Content(moved), Content(s));
}

TEST(PxStreams, CopyFromZeroCopiesTheWholeSourceFromItsStart) {
  TStringStream source("0123456789");
  source.SetPosition(7);
  TMemoryStream dest;
  EXPECT_EQ(dest.CopyFrom(source, 0), 10);
  EXPECT_EQ(Content(dest), "0123456789");
  EXPECT_EQ(source.Position(), 10);

  source.SetPosition(2);
  TStringStream part;
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(part.DataString(), "234");
  source.SetPosition(8);
  EXPECT_THROW(part.CopyFrom(source, 5), EReadError);

  // A file source goes through the buffered path, larger than one chunk.
  PxTest::TempDir dir;
  std::string big(200000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  PxTest::WriteFile(dir.File("big"), big);
  TFileStream file(dir.File("big"), fmOpenRead);
  file.SetPosition(100);
  TStringStream copy;
  EXPECT_EQ(copy.CopyFrom(file, 0), 200000);
  EXPECT_EQ(copy.DataString(), big);
}

TEST(PxStreams, StringStream) {
  TStringStream s("abc");
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.ReadString(2), "ab");
  s.WriteString("XYZ");
  EXPECT_EQ(s.DataString(), "abXYZ");
  EXPECT_EQ(s.ReadString(10), "");
  s.SetPosition(3);
  EXPECT_EQ(s.ReadString(10), "YZ");
}

TEST(PxStreams, FileStreamRoundTripAndErrors) {
  PxTest::TempDir dir;
  const std::string name = dir.File("data.bin");
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer("abcdef", 6);
    EXPECT_EQ(out.Size(), 6);
    out.SetSize(4);
    EXPECT_EQ(out.Position(), 4);
    out.WriteBuffer("XY", 2);
  }
  EXPECT_EQ(PxTest::ReadFile(name), "abcdXY");
  {
    TFileStream rw(name, fmOpenReadWrite);
    rw.Seek(-2, TSeekOrigin::soEnd);
    char two[2];
    rw.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "XY");
    EXPECT_THROW(rw.ReadBuffer(two, 1), EReadError);
    rw.SetPosition(0);
    rw.WriteBuffer("Z", 1);
  }
  TMemoryStream memory;
  memory.LoadFromFile(name);
  EXPECT_EQ(Content(memory), "ZbcdXY");
  memory.SaveToFile(dir.File("copy.bin"));
  EXPECT_EQ(PxTest::ReadFile(dir.File("copy.bin")), "ZbcdXY");

  try {
    TFileStream missing(dir.File("missing"), fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find("Cannot open file \"" + dir.File("missing") + "\""),
              std::string::npos);
    EXPECT_NE(e.Message().find("No such file"), std::string::npos);
  }
  EXPECT_THROW(TFileStream(dir.File("no/such/dir"), fmCreate), EFCreateError);
  {
    TFileStream readOnly(name, fmOpenRead);
    EXPECT_THROW(readOnly.WriteBuffer("q", 1), EWriteError);
  }
  // A stream over a pipe cannot seek.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    THandleStream pipeStream(fds[0]);
    EXPECT_THROW(pipeStream.Seek(0, TSeekOrigin::soBeginning), EStreamError);
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace Praxo
