// Ident: reading the replies, the library's server with several queries on one connection, and
// the library's client against oidentd on a loopback high port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Protocols/netservices/PxIdent.h"
#include "Protocols/netservices/PxIdentServer.h"
#include "PxDialogPeer.h"
#include "PxLineClient.h"
#include "PxQueryTestUtil.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// The client's reading of one reply line to the query "6193, 23".
struct TReading {
  std::string Error;  // the exception's class, empty when none
  // Read copies these four from the client after an exception too, so an error case also shows
  // what the client leaves in them.
  std::string OS, Charset, UserName, Other;
};

// Plays one exchange against a scripted peer and returns what the client made of it. The query is
// fixed at 6193, 23, while some test replies name port 6195: the ports of a reply are not held
// against those of the query.
TReading Read(const std::string& reply) {
  PxTest::DialogPeer peer({{"6193, 23", reply + "\r\n"}});
  TPxIdent ident;
  ident.SetHost(peer.Host());
  ident.SetPort(peer.Port());
  TReading r;
  try {
    ident.Query(6193, 23);
  } catch (const EPxIdentReply& e) {
    // An exception outside EPxIdentReply is not caught here and fails the calling test.
    r.Error = e.ClassName();
  }
  // The raw line stays readable after an exception as well, without its line end.
  EXPECT_EQ(ident.Reply(), reply);
  r.OS = ident.ReplyOS();
  r.Charset = ident.ReplyCharset();
  r.UserName = ident.ReplyUserName();
  r.Other = ident.ReplyOther();
  // Join comes before Error, so the peer's verdict is read when its side of the dialog is over.
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  return r;
}

// A socket pair on loopback that stays connected while the object lives.
struct TLivePair {
  // Port 0 lets the system choose, and getsockname then tells which one it took. One thread is
  // enough: the kernel completes the handshake in the listen queue, so connect returns before
  // accept4 runs. The address variable is used twice, first for the listener and then for the
  // client's end, so ServerPort must be taken before the second getsockname.
  TLivePair() {
    Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(Listener, 1);
    socklen_t length = sizeof a;
    ::getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &length);
    ServerPort = ntohs(a.sin_port);
    Client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(Client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(Client, reinterpret_cast<sockaddr*>(&a), &length);
    ClientPort = ntohs(a.sin_port);
    Accepted = ::accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~TLivePair() {
    ::close(Accepted);
    ::close(Client);
    ::close(Listener);
  }
  // The object owns the three descriptors and closes them in its destructor; a copy would close
  // them a second time.
  int Listener, Client, Accepted;
  // Both are in host byte order, as Query takes them.
  std::uint16_t ServerPort, ClientPort;
};

}  // namespace

TEST(PxIdent, ReplyReading) {
  struct TCase {
    const char* Reply;
    TReading Expected;
  };
  // Without a character set the reading is US-ASCII, also for errors. Only the first three colons
  // separate fields, so "user:with:colons" stays whole. An OTHER reply fills Other and leaves
  // UserName empty. The error word is matched in either case and an unlisted one such as X-BUSY
  // gives the unknown error, whereas a lower-case "error" as the type raises nothing and fills
  // nothing.
  const TCase cases[] = {
      {"6193, 23 : USERID : UNIX , UTF-8 : stjohns", {"", "UNIX", "UTF-8", "stjohns", ""}},
      {"6193, 23 : USERID : UNIX : stjohns", {"", "UNIX", "US-ASCII", "stjohns", ""}},
      {"6193,23:USERID:UNIX:user:with:colons", {"", "UNIX", "US-ASCII", "user:with:colons", ""}},
      {"6193, 23 : USERID : OTHER : 8a7f", {"", "OTHER", "US-ASCII", "", "8a7f"}},
      {"6195, 23 : ERROR : NO-USER", {"EPxIdentNoUser", "", "US-ASCII", "", ""}},
      {"6195, 23 : ERROR : no-user", {"EPxIdentNoUser", "", "US-ASCII", "", ""}},
      {"6195, 23 : ERROR : INVALID-PORT", {"EPxIdentInvalidPort", "", "US-ASCII", "", ""}},
      {"6195, 23 : ERROR : HIDDEN-USER", {"EPxIdentHiddenUser", "", "US-ASCII", "", ""}},
      {"6195, 23 : ERROR : X-BUSY", {"EPxIdentUnknownError", "", "US-ASCII", "", ""}},
      {"6195, 23 : error : NO-USER", {"", "", "US-ASCII", "", ""}},  // the type is exact
  };
  for (const TCase& c : cases) {
    TReading r = Read(c.Reply);
    EXPECT_EQ(r.Error, c.Expected.Error) << c.Reply;
    EXPECT_EQ(r.OS, c.Expected.OS) << c.Reply;
    EXPECT_EQ(r.Charset, c.Expected.Charset) << c.Reply;
    EXPECT_EQ(r.UserName, c.Expected.UserName) << c.Reply;
    EXPECT_EQ(r.Other, c.Expected.Other) << c.Reply;
  }
}

TEST(PxIdent, QueryTimesOut) {
  // The first exchange has an empty reply and the client never sends the line of the second, so
  // the 200 ms below must run out.
  PxTest::DialogPeer peer({{"1, 2", ""}, {"never", ""}});
  TPxIdent ident;
  ident.SetHost(peer.Host());
  ident.SetPort(peer.Port());
  ident.SetQueryTimeOut(200);
  try {
    ident.Query(1, 2);
    FAIL() << "no time-out";
  } catch (const EPxIdentQueryTimeOut& e) {
    EXPECT_STREQ(e.what(),
                 "Reply Timed Out:  The server did not return a response and the query has been "
                 "abandoned");
  }
  // The connection is dropped with the query: a reply that came late could otherwise be taken for
  // the answer to a later one.
  EXPECT_FALSE(ident.Connected());
}

TEST(PxIdentServer, QueriesOnOneConnection) {
  TPxIdentServer server;
  // Long enough for the pauses between the exchanges below, and far shorter than the 5000 ms that
  // the test finally waits for the close.
  server.SetQueryTimeOut(500);
  // The server port selects the kind of answer. No branch sends INVALID-PORT, so each such reply
  // in the table comes from the server itself.
  server.OnIdentQuery = [&server](TPxContext* context, std::uint16_t serverPort,
                                  std::uint16_t clientPort) {
    if (serverPort == 6193)
      server.ReplyIdent(context, serverPort, clientPort, "UNIX", "bob", "UTF-8");
    else if (serverPort == 6194)
      server.ReplyOther(context, serverPort, clientPort, "8a7f");
    else
      server.ReplyError(context, serverPort, clientPort, TPxIdentErrorType::ieHiddenUser);
  };
  const std::uint16_t port = PxQueryTest::StartOnLoopback(server);
  PxTest::LineClient client("127.0.0.1", port);
  // Accepted ports are written back as plain numbers (" 6194 ,23 " becomes "6194, 23", "06193"
  // becomes "6193"), refused ones as they were sent. 71729 is 65536 + 6193, so cut to 16 bits it
  // would be answered with bob's name; "$17" read as hexadecimal would be the valid port 23.
  const std::pair<const char*, const char*> exchanges[] = {
      {"6193, 23", "6193, 23 : USERID : UNIX,UTF-8 : bob"},
      {" 6194 ,23 ", "6194, 23 : USERID : OTHER : 8a7f"},
      {"7000, 23", "7000, 23 : ERROR : HIDDEN-USER"},
      // Out of range: refused, never wrapped into another connection's port.
      {"71729, 23", "71729, 23 : ERROR : INVALID-PORT"},
      {"6193, 0", "6193, 0 : ERROR : INVALID-PORT"},
      {"-1, 23", "-1, 23 : ERROR : INVALID-PORT"},
      // Decimal digits only: never hexadecimal (0x1821 is not port 6177), a sign or words.
      {"0x1821, 23", "0x1821, 23 : ERROR : INVALID-PORT"},
      {"6193, $17", "6193, $17 : ERROR : INVALID-PORT"},
      {"+6193, 23", "+6193, 23 : ERROR : INVALID-PORT"},
      {"6193, 2 3", "6193, 2 3 : ERROR : INVALID-PORT"},
      {"six, 23", "six, 23 : ERROR : INVALID-PORT"},
      {"06193, 23", "6193, 23 : USERID : UNIX,UTF-8 : bob"},
  };
  for (const auto& [query, reply] : exchanges) {
    // A failed send ends the test, since no reply would follow; a wrong reply is only recorded and
    // the next query still runs.
    ASSERT_TRUE(client.SendLine(query));
    EXPECT_EQ(client.ReadLine(), reply) << query;
  }
  // Quiet beyond QueryTimeOut: the server closes.
  EXPECT_TRUE(client.WaitClosed(5000));
}

TEST(PxIdentServer, WithoutHandlerAnswersUnknownError) {
  TPxIdentServer server;
  const std::uint16_t port = PxQueryTest::StartOnLoopback(server);
  // The library's own client reads it as the unknown error.
  TPxIdent ident;
  ident.SetHost("127.0.0.1");
  ident.SetPort(port);
  EXPECT_THROW(ident.Query(6193, 23), EPxIdentUnknownError);
  EXPECT_EQ(ident.Reply(), "6193, 23 : ERROR : UNKNOWN-ERROR");
  PxTest::LineClient client("127.0.0.1", port);
  client.SendLine("6193, 23");
  EXPECT_EQ(client.ReadLine(), "6193, 23 : ERROR : UNKNOWN-ERROR");
  EXPECT_TRUE(client.WaitClosed());
}

TEST(PxIdent, AgainstOidentd) {
  PxTest::TempDir dir;
  PxTest::WriteFile(dir.File("oidentd.conf"), "");
  const std::uint16_t port = PxTest::FreeLoopbackPort(SOCK_STREAM);
  // The name expected below is the owner of the pair's sockets, so the test has to run as root.
  PxTest::BackgroundProcess oidentd({"oidentd", "-i", "-S", "-q", "-a", "127.0.0.1", "-p",
                                     std::to_string(port), "-C", dir.File("oidentd.conf"), "-u",
                                     "root", "-g", "root"});
  TLivePair pair;
  TPxIdent ident;
  ident.SetHost("127.0.0.1");
  ident.SetPort(port);
  ident.SetQueryTimeOut(10000);
  // The daemon needs a moment before it listens. A socket error means "try again"; an Ident error
  // reply is not caught and fails the test.
  ASSERT_TRUE(PxTest::WaitUntil([&] {
    try {
      ident.Query(pair.ServerPort, pair.ClientPort);
      return true;
    } catch (const EPxSocketError&) {
      return false;
    }
  }));
  EXPECT_EQ(ident.ReplyOS(), "UNIX") << ident.Reply();
  EXPECT_EQ(ident.ReplyUserName(), "root") << ident.Reply();
  EXPECT_EQ(ident.ReplyCharset(), "US-ASCII");
  // A pair that no connection uses.
  EXPECT_THROW(ident.Query(1, 2), EPxIdentNoUser);
  EXPECT_NE(ident.Reply().find("NO-USER"), std::string::npos);
}
