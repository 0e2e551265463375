/*
 * Checks how FTP replies are parsed, written back, recognised as finished and turned into
 * exceptions. The first tests work on reply objects alone; the later ones send scripted bytes from
 * a loopback peer to a client that reads and checks its responses through the PxReplyFTP
 * functions. Code 421 gets the most attention, since it closes the connection unless the caller
 * lists it as accepted.
 */
#include "Protocols/ftp/PxReplyFTP.h"

#include <gtest/gtest.h>

#include "PxLoopbackPeer.h"
#include "core/PxTCPClient.h"

using namespace Praxo;

namespace {

TStrings Lines(std::initializer_list<std::string_view> lines) {
  TStrings out;
  out.AddStrings(lines);
  return out;
}

std::vector<std::string> Wire(TPxReply& reply) {
  std::vector<std::string> out;
  const TStrings& lines = reply.FormattedReply();
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
  return out;
}

// A client whose replies are FTP replies, read and checked as the FTP client does.
class TFTPLikeClient : public TPxTCPClient {
 public:
  // Makes the client hold its last result as a TPxReplyFTP, which the static_cast in
  // GetInternalResponseImpl relies on.
  TPxReplyClass GetReplyClass() const override { return PxReplyClass<TPxReplyFTP>(); }
  void CheckResponse(int response, const std::vector<int>& allowed) override {
    PxReplyFTP::CheckResponse(*this, response, allowed);
  }

 protected:
  int GetInternalResponseImpl(IPxTextEncoding encoding) override {
    CheckConnected();
    return PxReplyFTP::ReadReply(*IOHandler(), static_cast<TPxReplyFTP&>(LastCmdResult()),
                                 encoding);
  }
};

}  // namespace

TEST(TPxReplyFTP, ParsesBothStylesAndWritesThemBack) {
  TPxReplyFTP reply;
  reply.SetFormattedReply(Lines({"230-Welcome", " to the server", "230 Done"}));
  EXPECT_EQ(reply.NumericCode(), 230);
  EXPECT_EQ(reply.Text().Count(), 3);
  EXPECT_EQ(reply.Text()[0], "Welcome");
  EXPECT_EQ(reply.Text()[1], "to the server");
  EXPECT_EQ(reply.Text()[2], "Done");
  // The middle line starts with a blank and has no code, which selects this format; under rfNormal
  // the same text is written with "230-" before it.
  EXPECT_EQ(reply.ReplyFormat(), TPxReplyRFCFormat::rfIndentMidLines);
  EXPECT_EQ(Wire(reply), (std::vector<std::string>{"230-Welcome", " to the server", "230 Done"}));
  reply.SetReplyFormat(TPxReplyRFCFormat::rfNormal);
  EXPECT_EQ(Wire(reply),
            (std::vector<std::string>{"230-Welcome", "230-to the server", "230 Done"}));

  reply.SetFormattedReply(Lines({"211-Features", "  indented", "211 End"}));
  // Both leading blanks are removed, not just one.
  EXPECT_EQ(reply.Text()[1], "indented");

  TPxReplyFTP empty;
  empty.SetReply(220, "");
  // An empty text still gives one line, the code and its blank.
  EXPECT_EQ(Wire(empty), std::vector<std::string>{"220 "});

  // A code is written as it was read.
  TPxReplyFTP zero;
  zero.SetFormattedReply(Lines({"023-a", "023 b"}));
  // Printed as a plain number the code would be 23 and lose its leading zero.
  EXPECT_EQ(Wire(zero), (std::vector<std::string>{"023-a", "023 b"}));

  TPxReplyFTP copy;
  copy.Assign(reply);
  // Parsing the 211 reply set the format again after rfNormal had been chosen, and Assign carries
  // it over with the text.
  EXPECT_EQ(copy.ReplyFormat(), TPxReplyRFCFormat::rfIndentMidLines);
  EXPECT_EQ(copy.Text().Count(), 3);
}

TEST(TPxReplyFTP, EndMarkers) {
  TPxReplyFTP reply;
  // An end line has exactly three digits and then nothing or a blank: "2000" fails on its fourth
  // digit, "20 x" on its third character, "200-x" on the dash.
  const struct {
    const char* line;
    bool end;
  } cases[] = {{"200", true}, {"200 ok", true}, {"200-x", false}, {"20 x", false},
               {"2000", false}, {"", false},    {"abc d", false}};
  for (const auto& c : cases) EXPECT_EQ(reply.IsEndMarker(c.line), c.end) << c.line;
  EXPECT_TRUE(reply.IsEndReply("220", "220 end"));
  // The end of a reply must also repeat the code it began with.
  EXPECT_FALSE(reply.IsEndReply("220", "221 x"));
}

TEST(TPxReplyFTP, Code421RaisesServiceNotAvailable) {
  TPxReplyFTP reply;
  reply.SetFormattedReply(Lines({"421 Timeout."}));
  try {
    reply.RaiseReplyError();
    FAIL();
  } catch (const EPxFTPServiceNotAvailable& e) {
    EXPECT_EQ(e.ErrorCode(), 421);
    // The text line is followed by a line break in the message.
    EXPECT_EQ(std::string(e.Message()), "Timeout.\r\n");
  }
  reply.SetFormattedReply(Lines({"550 No."}));
  EXPECT_THROW(reply.RaiseReplyError(), EPxReplyRFCError);
}

TEST(TPxReplyFTP, ReadsAMultiLineReplyToItsOwnEndLine) {
  PxTest::LoopbackPeer peer([](PxTest::PeerConn& conn) {
    // Six lines go out before the 200 and five are kept: the empty one is dropped, while "221 x"
    // stays whole, as its code differs from 220 and so does not end the reply.
    conn.Send("220-first\r\n\r\n220-more\r\n221 x\r\n  inner\r\n220 end\r\n");
    conn.Send("200 ok\r\n");
    conn.RecvAll();
  });
  TFTPLikeClient client;
  client.SetHost(peer.Host());
  client.SetPort(peer.Port());
  client.Connect();
  EXPECT_EQ(client.GetResponse(220), 220);
  const TStrings& text = client.LastCmdResult().Text();
  ASSERT_EQ(text.Count(), 5);
  EXPECT_EQ(text[1], "more");
  EXPECT_EQ(text[2], "221 x");
  EXPECT_EQ(text[4], "end");
  // Reading stopped right after "220 end", so the next reply is still there to be read.
  EXPECT_EQ(client.GetResponse(200), 200);
  client.Disconnect();
}

TEST(TPxReplyFTP, A421ClosesTheConnectionUnlessTheCallerAcceptsIt) {
  for (bool accept : {false, true}) {
    PxTest::LoopbackPeer peer([](PxTest::PeerConn& conn) {
      conn.Send("421 Service not available\r\n");
      conn.RecvAll();
    });
    TFTPLikeClient client;
    client.SetHost(peer.Host());
    client.SetPort(peer.Port());
    client.Connect();
    if (accept) {
      EXPECT_EQ(client.GetResponse({200, 421}), 421);
      EXPECT_TRUE(client.Connected());
      client.Disconnect();
    } else {
      EXPECT_THROW(client.GetResponse(200), EPxFTPServiceNotAvailable);
      EXPECT_FALSE(client.Connected());
    }
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
  }
  // An empty list accepts every code but 421.
  PxTest::LoopbackPeer peer([](PxTest::PeerConn& conn) {
    conn.Send("421 bye\r\n");
    conn.RecvAll();
  });
  TFTPLikeClient client;
  client.SetHost(peer.Host());
  client.SetPort(peer.Port());
  client.Connect();
  // The vector type is written out because a bare {} could also stand for a single int code.
  EXPECT_THROW(client.GetResponse(std::vector<int>{}), EPxFTPServiceNotAvailable);
}
