// The SNPP client against a scripted Python server: the page path, refusals reported or raised,
// the greeting, and values that would break the command lines.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Protocols/services/PxSNPP.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// The fixture with its script; Lines() waits for its end and gives the lines it received.
class SNPPPeer {
 public:
  // The greeting and replies travel to the script as one JSON argument. The first line it prints
  // is its port, so the constructor returns when the peer can be addressed.
  SNPPPeer(const std::string& greeting, const std::map<std::string, std::string>& replies)
      : FProcess({PxTest::Python, std::string(PRAXO_TEST_SOURCE_DIR) + "/services/snpp_peer.py",
                  Script(greeting, replies)}) {
    FPort = static_cast<std::uint16_t>(std::stoi(FProcess.ReadLine()));
  }
  std::uint16_t Port() const { return FPort; }
  // Blocks until the script prints "done", so it belongs after the client has disconnected or been
  // refused. Received lines arrive as reprs like b'SEND\r\n' and so are not empty themselves; an
  // empty line therefore counts as the end too.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (std::string line = FProcess.ReadLine(); line != "done" && !line.empty();
         line = FProcess.ReadLine())
      lines.push_back(line);
    return lines;
  }

 private:
  // Makes a JSON string by escaping CR, LF, quotes and backslashes. Other control characters pass
  // unchanged and would not be valid JSON, so replies should not contain them.
  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '\r') out += "\\r";
      else if (c == '\n') out += "\\n";
      else if (c == '"' || c == '\\') out += std::string("\\") + c;
      else out += c;
    }
    return out + "\"";
  }
  // Builds, for example, {"greeting": "220 ready\r\n", "replies": {"MESS": "250 Message OK\r\n"}},
  // with a comma before each pair but the first.
  static std::string Script(const std::string& greeting,
                            const std::map<std::string, std::string>& replies) {
    std::string json = "{\"greeting\": " + Quote(greeting) + ", \"replies\": {";
    bool first = true;
    for (const auto& [word, reply] : replies) {
      json += (first ? "" : ", ") + Quote(word) + ": " + Quote(reply);
      first = false;
    }
    return json + "}}";
  }

  PxTest::BackgroundProcess FProcess;
  std::uint16_t FPort = 0;
};

// The replies of a server that accepts the whole page, keyed by command word. The tests change
// single entries through With.
const std::map<std::string, std::string> Accepting = {{"PAGER", "250 Pager ID Accepted\r\n"},
                                                      {"MESS", "250 Message OK\r\n"},
                                                      {"SEND", "250 Message Sent Successfully\r\n"},
                                                      {"RESET", "250 RESET OK\r\n"},
                                                      {"QUIT", "221 OK, Goodbye\r\n"}};

// Works on a copy, so a refusal set for one case does not reach the next.
std::map<std::string, std::string> With(const std::string& word, const std::string& reply) {
  std::map<std::string, std::string> replies = Accepting;
  replies[word] = reply;
  return replies;
}

// Points the client at the peer without connecting. Of the status events just those of kind
// hsStatusText are kept, so connection progress does not mix with the refusals.
void Aim(TPxSNPP& snpp, const SNPPPeer& peer, std::vector<std::string>* statuses = nullptr) {
  snpp.SetHost("127.0.0.1");
  snpp.SetPort(peer.Port());
  snpp.SetReadTimeout(10000);
  if (statuses)
    snpp.OnStatus = [statuses](TPxBaseComponent*, TPxStatus status, const std::string& text) {
      if (status == TPxStatus::hsStatusText) statuses->push_back(text);
    };
}

// A refused PAGER or MESS is reported as a status and does not raise. The page stops there: the
// expected lines hold nothing between the refused command and the QUIT from Disconnect.
TEST(PxSNPP, SendsAPageAndReportsRefusals) {
  const struct {
    const char* Name;
    std::map<std::string, std::string> Replies;
    std::vector<std::string> Lines;
    std::vector<std::string> Statuses;
  } cases[] = {
      {"accepted", Accepting,
       {"b'PAGER 5551234\\r\\n'", "b'MESS Server room is too hot\\r\\n'", "b'SEND\\r\\n'",
        "b'QUIT\\r\\n'"},
       {}},
      {"pager refused", With("PAGER", "550 Invalid Pager ID\r\n"),
       {"b'PAGER 5551234\\r\\n'", "b'QUIT\\r\\n'"},
       {"Invalid Pager ID"}},
      {"message refused in two lines", With("MESS", "554-Message too long\r\n554 Try again\r\n"),
       {"b'PAGER 5551234\\r\\n'", "b'MESS Server room is too hot\\r\\n'", "b'QUIT\\r\\n'"},
       {"Message too long\r\nTry again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SNPPPeer peer("220 SNPP Gateway Ready\r\n", c.Replies);
    TPxSNPP snpp;
    std::vector<std::string> statuses;
    Aim(snpp, peer, &statuses);
    snpp.Connect();
    snpp.SendMessage("5551234", "Server room is too hot");
    snpp.Disconnect();
    EXPECT_EQ(peer.Lines(), c.Lines);
    // The status text comes without its code, and a reply of two lines is joined by CRLF:
    // "554-Message too long" and "554 Try again" become "Message too long\r\nTry again".
    EXPECT_EQ(statuses, c.Statuses);
  }
}

// Unlike a refused PAGER or MESS, these refusals raise. Each block has its own peer and client, so
// an error in one leaves no state for the next.
TEST(PxSNPP, RaisesForARefusedSendGreetingOrQuit) {
  {
    SNPPPeer peer("220 ready\r\n", With("SEND", "554 Queue full\r\n"));
    TPxSNPP snpp;
    Aim(snpp, peer);
    snpp.Connect();
    try {
      snpp.SendMessage("1", "m");
      FAIL() << "a refused SEND passed";
    } catch (const EPxReplyRFCError& error) {
      EXPECT_EQ(error.ErrorCode(), 554);
    }
    snpp.Disconnect();
    // PAGER, MESS, SEND and QUIT: the exception left the connection usable, and Disconnect still
    // said goodbye.
    EXPECT_EQ(peer.Lines().size(), 4u);
  }
  {
    SNPPPeer peer("421 Too busy, try later\r\n", Accepting);
    TPxSNPP snpp;
    Aim(snpp, peer);
    try {
      snpp.Connect();
      FAIL() << "a 421 greeting connected";
    } catch (const EPxSNPPConnectionRefused& error) {
      EXPECT_EQ(error.ErrorCode(), 421);
      EXPECT_EQ(std::string(error.what()), "Too busy, try later");
    }
    EXPECT_FALSE(snpp.Connected());
    EXPECT_TRUE(peer.Lines().empty());  // not even QUIT
  }
  {
    SNPPPeer peer("220 ready\r\n", With("QUIT", "500 No\r\n"));
    TPxSNPP snpp;
    Aim(snpp, peer);
    snpp.Connect();
    snpp.Reset();
    EXPECT_EQ(snpp.LastCmdResult().NumericCode(), 250);
    // Disconnect raises for the unexpected reply but closes the connection all the same, as the
    // next check shows.
    EXPECT_THROW(snpp.Disconnect(), EPxReplyRFCError);
    EXPECT_FALSE(snpp.Connected());
    EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"b'RESET\\r\\n'", "b'QUIT\\r\\n'"}));
  }
}

// A line break inside a value would end its command early: "1\r\nSEND" as a pager ID would go out
// as PAGER 1 followed by a SEND. All calls share one connection, so whatever slipped through would
// appear in the peer's lines at the end.
TEST(PxSNPP, RefusesValuesThatWouldBreakTheCommandLines) {
  SNPPPeer peer("220 ready\r\n", Accepting);
  TPxSNPP snpp;
  Aim(snpp, peer);
  snpp.Connect();
  EXPECT_THROW(snpp.SendMessage("1", "two\nlines"), EPxSNPPNoMultiLineMessages);
  EXPECT_THROW(snpp.SendMessage("1", "two\rlines"), EPxSNPPNoMultiLineMessages);
  // The pager ID is empty, which alone would make the call do nothing, but the line break still
  // raises: that check comes first.
  EXPECT_THROW(snpp.SendMessage("", "two\nlines"), EPxSNPPNoMultiLineMessages);
  EXPECT_THROW(snpp.SendMessage("1", std::string("nul\0byte", 8)), EPxSNPPException);
  EXPECT_THROW(snpp.SendMessage("1\r\nSEND", "m"), EPxSNPPException);
  EXPECT_THROW(snpp.Pager("1\nSEND"), EPxSNPPException);
  EXPECT_THROW(snpp.Pager(std::string("1\0", 2)), EPxSNPPException);
  EXPECT_THROW(snpp.SNPPMsg("a\r\nSEND"), EPxSNPPNoMultiLineMessages);
  snpp.SendMessage("", "message");  // nothing to send
  snpp.SendMessage("1", "");
  snpp.Disconnect();
  // QUIT alone arrived, so the refused calls and the two with an empty part sent nothing, not even
  // a PAGER ahead of a bad message.
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"b'QUIT\\r\\n'"}));
}

}  // namespace
