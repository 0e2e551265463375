// The bounded header block reader over a stream handler: each limit, the line check, a budget
// shared by the blocks of one reader, and what is left unread after a block.
#include <gtest/gtest.h>

#include <string>

#include "core/PxExceptionCore.h"
#include "core/PxHeaderBlock.h"
#include "core/PxIOHandlerStream.h"
#include "rtl/PxStreams.h"

namespace Praxo {
namespace {

using R = TPxHeaderBlockResult;

TEST(PxHeaderBlockReader, LimitsChecksAndSharedBudget) {
  struct Case {
    const char* name;
    std::string input;
    TPxHeaderBlockLimits limits;
    R result;
    int kept;  // lines in the list afterwards
  } cases[] = {
      {"read", "A: 1\r\nB: 2\r\n\r\nnext", {3, 100, 0, 431}, R::hbRead, 2},
      {"lines", "A: 1\r\nB: 2\r\nC: 3\r\n\r\n", {2, 100, 0, 431}, R::hbTooLarge, 2},
      {"bytes", "A: 1\r\nB: 2\r\n\r\n", {10, 11, 0, 431}, R::hbTooLarge, 1},
      {"bytes exactly", "A: 1\r\nB: 2\r\n\r\n", {10, 12, 0, 431}, R::hbRead, 2},
      {"line length", "A: 1\r\nB: 22222\r\n\r\n", {10, 100, 6, 431}, R::hbTooLarge, 1},
      {"refused line", "A: 1\r\nbad\r\nC: 3\r\n\r\n", {10, 100, 0, 431}, R::hbRefusedLine, 1},
      {"no limits", std::string(5000, 'x') + ": 1\r\n\r\n", {0, 0, 0, 431}, R::hbRead, 1},
  };
  for (const Case& c : cases) {
    TMemoryStream in;
    in.WriteBuffer(c.input.data(), static_cast<std::int64_t>(c.input.size()));
    in.SetPosition(0);
    TPxIOHandlerStream io(&in, nullptr);
    io.SetMaxLineLength(0);
    io.Open();
    TStringList lines;
    TPxHeaderBlockReader reader(c.limits);
    const R result = reader.Read(io, lines, [](std::string& line) {
      if (line.find(':') == std::string::npos) return false;
      line += ";";  // the check may change what is kept
      return true;
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(lines.Count(), c.kept) << c.name;
    if (c.kept > 0) {
      EXPECT_EQ(lines[0], c.kept == 1 && c.input[0] != 'A' ? lines[0] : "A: 1;") << c.name;
    }
    if (result == R::hbRead && c.input.find("next") != std::string::npos) {
      EXPECT_EQ(std::string(io.InputBuffer().AsView()), "next") << "nothing past the block";
    }
  }

  // The blocks one reader reads share its limits: an interim answer's block, a line counted
  // elsewhere and the final block together.
  const std::string input = "A: 1\r\n\r\nB: 2\r\nC: 3\r\n\r\n";
  TMemoryStream in;
  in.WriteBuffer(input.data(), static_cast<std::int64_t>(input.size()));
  in.SetPosition(0);
  TPxIOHandlerStream io(&in, nullptr);
  io.Open();
  TStringList lines;
  TPxHeaderBlockReader reader({3, 0, 0, 502});
  EXPECT_TRUE(reader.Count(15));  // a status line
  EXPECT_EQ(reader.Read(io, lines), R::hbRead);
  EXPECT_EQ(reader.Read(io, lines), R::hbTooLarge);
  EXPECT_EQ(reader.LinesRead(), 4);
  EXPECT_EQ(reader.Limits().Refusal, 502);

  // A peer that closes inside the block.
  TMemoryStream cut;
  cut.WriteBuffer("A: 1\r\nB", 7);
  cut.SetPosition(0);
  TPxIOHandlerStream cutIO(&cut, nullptr);
  cutIO.Open();
  TPxHeaderBlockReader cutReader({10, 100, 0, 431});
  EXPECT_THROW(cutReader.Read(cutIO, lines), EPxConnClosedGracefully);
}

}  // namespace
}  // namespace Praxo
