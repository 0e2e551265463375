// The stored-message IO handler: the end-of-message line it supplies, and the dot escaping of
// messages stored without dot-stuffing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxTestData.h"
#include "Protocols/message/PxIOHandlerStreamMsg.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

// Every line a dot-aware reader sees up to the "." line, joined by "|" ("." itself last when
// the end was reached).
std::string ReadAll(const std::string& stored, bool escape, std::size_t recvBuffer = 32768) {
  TMemoryStream source;
  PxTest::Fill(source, stored);
  TPxIOHandlerStreamMsg handler(&source);
  handler.SetEscapeLines(escape);
  handler.SetRecvBufferSize(recvBuffer);
  handler.Open();
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    bool end = false;
    std::string line = handler.ReadLnRFC(end);
    seen += line;
    if (end) return seen;
    seen += "|";
  }
  return seen + "(no end)";
}

TEST(IOHandlerStreamMsg, SuppliesTheEndOfMessageWhateverTheLastLineEnding) {
  struct Case {
    const char* stored;
    const char* lines;
  } cases[] = {
      {"", "|."},                              // empty stream: CR LF, "." and CR LF
      {"a\r\nb", "a|b|."},                     // no final line break
      {"a\r\nb\r", "a|b|."},                   // ends in CR alone: LF completes the line
      {"a\nb\n", "a|b|."},                     // ends in LF
      {"a\r\n.\r\nafter\r\n", "a|."},          // a stored "." line ends the message there
      {"x\r\n..dot\r\n", "x|.dot|."},          // dot-stuffed form: one "." removed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.stored, false), c.lines) << c.stored;
    EXPECT_EQ(ReadAll(c.stored, false, 1), c.lines) << c.stored << " (one-byte reads)";
  }
}

TEST(IOHandlerStreamMsg, EscapingKeepsStoredLeadingDotsOfARawMessage) {
  struct Case {
    const char* stored;
    const char* lines;
  } cases[] = {
      {".a\r\n..b\r\n.\r\n", ".a|..b|.|."},  // a stored "." line is text, not the end
      {"x\r\n..last", "x|..last|."},          // last line without a break keeps both dots
      {"x\r\n.", "x|.|."},                     // a final "." without a break is text too
      {"x\n", "x|."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.stored, true), c.lines) << c.stored;
    EXPECT_EQ(ReadAll(c.stored, true, 2), c.lines) << c.stored << " (two-byte reads)";
  }
}

TEST(IOHandlerStreamMsg, UnescapingWritesDotStuffedLinesWithOneDot) {
  TMemoryStream sink;
  TPxIOHandlerStreamMsg handler(nullptr, &sink);
  handler.Open();
  TStringList lines{".one", "..two", "three", "."};
  handler.WriteRFCStrings(lines, false);
  EXPECT_EQ(PxTest::StreamText(sink), "..one\r\n...two\r\nthree\r\n..\r\n");
  sink.Clear();
  handler.SetUnescapeLines(true);
  handler.WriteRFCStrings(lines, false);
  EXPECT_EQ(PxTest::StreamText(sink), ".one\r\n..two\r\nthree\r\n.\r\n");
}

TEST(IOHandlerStreamMsg, AStoredMessageWithBareLFLinesReadsWithCRLF) {
  // Readers of 8bit parts end lines only at CR LF: a file in the Unix form gets them, a file in
  // the transmission form keeps a bare LF inside a line.
  struct Case {
    const char* stored;
    const char* lines;
  } cases[] = {
      {"a\nb\n\nc\n", "a|b||c|."},
      {"a\r\nb\nc\r\n", "a|b\nc|."},
  };
  for (const Case& c : cases) {
    for (std::size_t recvBuffer : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4096)}) {
      TMemoryStream source;
      PxTest::Fill(source, c.stored);
      TPxIOHandlerStreamMsg handler(&source);
      handler.SetRecvBufferSize(recvBuffer);
      handler.Open();
      std::string seen;
      for (int i = 0; i < 10; ++i) {
        bool end = false;
        seen += handler.ReadLnRFC(end, "\r\n");
        if (end) break;
        seen += "|";
      }
      EXPECT_EQ(seen, c.lines) << c.stored << " buffer " << recvBuffer;
    }
  }
}

TEST(IOHandlerStreamMsg, ReopeningReadsAnotherStoredMessage) {
  TMemoryStream source;
  PxTest::Fill(source, "first");
  TPxIOHandlerStreamMsg handler(&source);
  handler.Open();
  bool end = false;
  EXPECT_EQ(handler.ReadLnRFC(end), "first");
  EXPECT_EQ(handler.ReadLnRFC(end), ".");
  EXPECT_TRUE(end);
  PxTest::Fill(source, "second\n");
  handler.Open();
  EXPECT_EQ(handler.ReadLnRFC(end), "second");
  EXPECT_EQ(handler.ReadLnRFC(end), ".");
  EXPECT_TRUE(end);
}

}  // namespace
