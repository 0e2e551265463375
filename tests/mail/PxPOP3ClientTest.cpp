// The POP3 client against dovecot's pop3d (USER/PASS, APOP and SASL logins, STLS, listings and
// retrieval of a maildir byte for byte, deletion) and against scripted servers (the greeting's
// timestamp, the commands each call writes, refusals, caller values that would change a
// command, a capability list without end, a server without STLS).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PxDialogPeer.h"
#include "PxDovecotPeer.h"
#include "PxTestProcess.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/mail/PxPOP3.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxConvert.h"
#include "rtl/PxStreams.h"
#include "system/PxTextEncoding.h"

namespace {

using namespace Praxo;
using PxTest::DialogPeer;
using PxTest::DialogStep;
using PxTest::DovecotPeer;

// Messages as a maildir stores them: body lines "." and "..", a line beginning with ".", 8-bit
// text and a long body.
std::vector<std::string> Messages() {
  std::string big;
  for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + " of a longer body\r\n";
  return {
      "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: dots\r\n\r\n"
      "first\r\n.\r\n..\r\n.begins with a dot\r\nlast\r\n",
      "From: ann@example.org\r\nSubject: 8-bit\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n\xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n\xff\xfe raw\r\n",
      "From: ann@example.org\r\nSubject: big\r\n\r\n" + big,
  };
}

/// The bytes of text read in the 8-bit encoding (each character one byte).
std::string Bytes(const std::string& text) {
  const TPxBytes bytes = PraxoTextEncoding_8Bit()->GetBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

void UseTLS(TPxPOP3& pop3, TPxUseTLS mode, const std::string& caFile) {
  auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions().SetRootCertFile(caFile);
  pop3.SetIOHandler(std::move(handler));
  pop3.SetUseTLS(mode);
}

void Point(TPxPOP3& pop3, std::uint16_t port, const std::string& host = "127.0.0.1") {
  pop3.SetHost(host);
  pop3.SetPort(port);
  pop3.SetReadTimeout(10000);
}

class POP3Dovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    PxProtocolsPackage::Startup();
    FPeer = &DovecotPeer::Get();
    FUser = DovecotPeer::Users()[0];
    FPeer->Empty(FUser.Name);
    for (const std::string& m : Messages()) FPeer->Deliver(FUser.Name, m);
  }
  DovecotPeer* FPeer = nullptr;
  DovecotPeer::User FUser;
};

TEST_F(POP3Dovecot, LogsInEveryWay) {
  struct Case {
    const char* Name;
    TPxPOP3AuthenticationType Auth;
    const char* Mechanism;  // for SASL
    TPxUseTLS Mode;
  };
  using A = TPxPOP3AuthenticationType;
  const Case cases[] = {
      {"USER/PASS", A::patUserPass, "", TPxUseTLS::utNoTLSSupport},
      {"USER/PASS over STLS", A::patUserPass, "", TPxUseTLS::utUseRequireTLS},
      {"APOP", A::patAPOP, "", TPxUseTLS::utNoTLSSupport},
      {"SASL PLAIN over STLS", A::patSASL, "PLAIN", TPxUseTLS::utUseExplicitTLS},
      {"SASL CRAM-MD5", A::patSASL, "CRAM-MD5", TPxUseTLS::utNoTLSSupport},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPxPOP3 pop3;
    if (c.Mode != TPxUseTLS::utNoTLSSupport) UseTLS(pop3, c.Mode, FPeer->CAFile());
    Point(pop3, FPeer->Pop3Port());
    pop3.SetUsername(FUser.Name);
    pop3.SetPassword(FUser.Password);
    pop3.SetAuthType(c.Auth);
    TPxUserPassProvider credentials;
    credentials.SetUsername(FUser.Name);
    credentials.SetPassword(FUser.Password);
    TPxSASLPlain plain;
    TPxSASLCRAMMD5 cram;
    plain.SetUserPassProvider(&credentials);
    cram.SetUserPassProvider(&credentials);
    if (c.Auth == A::patSASL)
      pop3.SASLMechanisms().Add()->SetSASL(std::string(c.Mechanism) == "PLAIN"
                                               ? static_cast<TPxSASL*>(&plain)
                                               : static_cast<TPxSASL*>(&cram));
    pop3.Connect();
    EXPECT_TRUE(pop3.HasCAPA());
    EXPECT_TRUE(pop3.HasAPOP());
    EXPECT_EQ(pop3.CheckMessages(), 3);
    if (c.Mode != TPxUseTLS::utNoTLSSupport) {
      EXPECT_FALSE(dynamic_cast<TPxSSLIOHandlerSocketBase&>(*pop3.IOHandler()).PassThrough());
      EXPECT_FALSE(pop3.SupportsTLS());  // asked again over TLS, which offers no STLS
    }
    pop3.Disconnect();
    EXPECT_FALSE(pop3.Connected());
  }
  // A wrong password is the server's refusal, and no connection stays.
  TPxPOP3 pop3;
  Point(pop3, FPeer->Pop3Port());
  pop3.SetUsername(FUser.Name);
  pop3.SetPassword("wrong");
  EXPECT_THROW(pop3.Connect(), EPxReplyPOP3Error);
  EXPECT_FALSE(pop3.Connected());
}

TEST_F(POP3Dovecot, ListsRetrievesAndDeletesTheMaildir) {
  const std::vector<std::string> stored = Messages();
  TPxPOP3 pop3;
  Point(pop3, FPeer->Pop3Port());
  pop3.SetUsername(FUser.Name);
  pop3.SetPassword(FUser.Password);
  pop3.Connect();

  int count = 0;
  std::int64_t size = 0;
  ASSERT_TRUE(pop3.RetrieveStats(count, size));
  EXPECT_EQ(count, 3);
  std::int64_t total = 0;
  for (const std::string& m : stored) total += static_cast<std::int64_t>(m.size());
  EXPECT_EQ(size, total);
  EXPECT_EQ(pop3.RetrieveMailBoxSize(), total);

  TStringList list;
  ASSERT_TRUE(pop3.List(list));
  ASSERT_EQ(list.Count(), 3);
  TStringList uids;
  ASSERT_TRUE(pop3.UIDL(uids));
  ASSERT_EQ(uids.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    int n = 0;
    std::int64_t msgSize = 0;
    TPxPOP3::ParseLIST(list[i], n, msgSize);
    EXPECT_EQ(n, i + 1);
    EXPECT_EQ(msgSize, static_cast<std::int64_t>(stored[i].size()));
    EXPECT_EQ(pop3.RetrieveMsgSize(i + 1), msgSize);
    std::string uid;
    TPxPOP3::ParseUIDL(uids[i], n, uid);
    EXPECT_EQ(n, i + 1);
    EXPECT_EQ(uid.size(), 16u);
    TStringList one;
    ASSERT_TRUE(pop3.UIDL(one, i + 1));
    EXPECT_EQ(one[0], uids[i]);

    TStringStream raw;
    ASSERT_TRUE(pop3.RetrieveRaw(i + 1, raw));
    EXPECT_EQ(raw.DataString(), stored[i]) << i;
    TStringList lines;
    ASSERT_TRUE(pop3.RetrieveRaw(i + 1, lines));
    EXPECT_EQ(Bytes(lines.Text()), stored[i]) << i;

    TStringList top;
    ASSERT_TRUE(pop3.Top(i + 1, top, 2));
    const std::size_t headerEnd = stored[i].find("\r\n\r\n") + 4;
    std::size_t twoLines = stored[i].find("\r\n", headerEnd);
    twoLines = stored[i].find("\r\n", twoLines + 2) + 2;
    EXPECT_EQ(Bytes(top.Text()), stored[i].substr(0, twoLines)) << i;
  }
  EXPECT_FALSE(pop3.List(list, 9));
  EXPECT_FALSE(pop3.RetrieveRaw(9, list));

  TPxMessage message;
  ASSERT_TRUE(pop3.RetrieveHeader(1, message));
  EXPECT_EQ(message.Subject(), "dots");
  EXPECT_EQ(message.Body().Count(), 0);
  ASSERT_TRUE(pop3.Retrieve(1, message));
  EXPECT_EQ(message.Subject(), "dots");
  EXPECT_EQ(message.Body().Text(), "first\r\n.\r\n..\r\n.begins with a dot\r\nlast\r\n");
  ASSERT_TRUE(pop3.Retrieve(2, message));
  EXPECT_EQ(message.Subject(), "8-bit");
  EXPECT_NE(message.Body().Text().find("\xc3\xa9t\xc3\xa9 \xe2\x82\xac"), std::string::npos);
  pop3.KeepAlive();

  // Deleted, then restored by RSET; deleted again and gone at QUIT.
  ASSERT_TRUE(pop3.Delete(1));
  EXPECT_EQ(pop3.CheckMessages(), 2);
  EXPECT_FALSE(pop3.Delete(1));
  ASSERT_TRUE(pop3.Reset());
  EXPECT_EQ(pop3.CheckMessages(), 3);
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(pop3.Delete(i));
  pop3.Disconnect();
  int files = 0;
  for (const char* sub : {"/cur", "/new"})
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(FPeer->Maildir(FUser.Name) + sub))
      ++files;
  EXPECT_EQ(files, 0);
  pop3.Connect();
  EXPECT_EQ(pop3.CheckMessages(), 0);
  pop3.Disconnect();
}

// ---------------------------------------------------------------------------------------------
// Scripted servers

struct Scripted {
  explicit Scripted(std::vector<DialogStep> steps) : Peer(std::move(steps)) {
    Point(Pop3, Peer.Port(), Peer.Host());
    Pop3.SetReadTimeout(5000);
  }
  DialogPeer Peer;
  TPxPOP3 Pop3;
};

const char* const Capa = "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n";

TEST(TPxPOP3, GreetingTimestampAndAPOP) {
  struct Case {
    const char* Greeting;
    const char* Token;
  };
  const Case cases[] = {
      {"+OK POP3 ready <1896.697170952@dbc.mtview.ca.us>\r\n",
       "<1896.697170952@dbc.mtview.ca.us>"},
      {"+OK ready <no end\r\n", ""},
      {"+OK ready > <a><b>\r\n", "<a>"},
      {"+OK ready\r\n", ""},
  };
  for (const Case& c : cases) {
    std::vector<DialogStep> steps = {{"", c.Greeting}, {"CAPA", "-ERR no\r\n"}};
    const std::string token = c.Token;
    std::string apop;
    if (!token.empty()) {
      TPxHashMessageDigest5 md5;
      apop = "APOP mrose " + LowerCase(md5.HashStringAsHex(token + "tanstaaf"));
      steps.push_back({apop, "+OK maildrop has 1 message\r\n"});
    }
    steps.push_back({"QUIT", "+OK bye\r\n"});
    Scripted s(steps);
    s.Pop3.SetAuthType(TPxPOP3AuthenticationType::patAPOP);
    s.Pop3.SetUsername("mrose");
    s.Pop3.SetPassword("tanstaaf");
    if (token.empty()) {
      s.Pop3.SetAutoLogin(false);
      s.Pop3.Connect();
      EXPECT_FALSE(s.Pop3.HasAPOP()) << c.Greeting;
      EXPECT_FALSE(s.Pop3.HasCAPA());
      // Refused before anything is written.
      try {
        s.Pop3.Login();
        ADD_FAILURE() << c.Greeting;
      } catch (const EPxDoesNotSupportAPOP& e) {
        EXPECT_EQ(e.Message(), "Server do not support APOP (no timestamp)");
      }
    } else {
      s.Pop3.Connect();
      EXPECT_TRUE(s.Pop3.HasAPOP());
      EXPECT_EQ(s.Pop3.APOPToken(), token);
    }
    s.Pop3.Disconnect();
    s.Peer.Join();
    EXPECT_EQ(s.Peer.Error(), "") << c.Greeting;
  }
  // RFC 1939's own example digest.
  TPxHashMessageDigest5 md5;
  EXPECT_EQ(LowerCase(md5.HashStringAsHex("<1896.697170952@dbc.mtview.ca.us>tanstaaf")),
            "c4c9334bac560ecc979e58001b3e22fb");
}

TEST(TPxPOP3, CommandsEachCallWrites) {
  Scripted s({{"", "+OK hi\r\n"},
              {"CAPA", Capa},
              {"USER u", "+OK\r\n"},
              {"PASS p w", "+OK in\r\n"},
              {"TOP 1", "+OK\r\nSubject: x\r\n\r\n..body\r\n.\r\n"},
              {"TOP 1 0", "+OK\r\nSubject: y\r\nFrom: a@b\r\n\r\n.\r\n"},
              {"LIST 3", "+OK 3\r\n"},
              {"LIST 4", "+OK 4 x\r\n"},
              {"LIST 5", "+OK 5 120\r\n"},
              {"STAT", "-ERR locked\r\n"},
              {"STAT", "-ERR locked\r\n"},
              {"STAT", "+OK\r\n"},
              {"STAT", "+OK 2 320\r\n"},
              {"DELE 2", "-ERR [SYS/TEMP] no\r\n"},
              {"RSET", "+OK\r\n"},
              {"RETR 7", "-ERR no such message\r\n"},
              {"NOOP", "-ERR [AUTH] no\r\n"},
              {"QUIT", "+OK\r\n"}});
  TPxPOP3& p = s.Pop3;
  p.SetUsername("u");
  p.SetPassword("p w");
  p.Connect();
  EXPECT_TRUE(p.HasCAPA());
  EXPECT_EQ(p.Capabilities().Count(), 2);
  EXPECT_FALSE(p.SupportsTLS());
  TStringList top;
  ASSERT_TRUE(p.Top(1, top));
  EXPECT_EQ(top.Text(), "Subject: x\r\n\r\n.body\r\n");
  TPxMessage message;
  message.SetSubject("old");
  ASSERT_TRUE(p.RetrieveHeader(1, message));
  EXPECT_EQ(message.Subject(), "y");
  EXPECT_EQ(p.RetrieveMsgSize(3), -1);
  EXPECT_EQ(p.RetrieveMsgSize(4), -1);
  EXPECT_EQ(p.RetrieveMsgSize(5), 120);
  EXPECT_EQ(p.RetrieveMailBoxSize(), -1);
  EXPECT_THROW(p.CheckMessages(), EPxReplyPOP3Error);
  int count = 9;
  std::int64_t size = 9;
  EXPECT_TRUE(p.RetrieveStats(count, size));
  EXPECT_EQ(count, 0);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(p.RetrieveStats(count, size));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(size, 320);
  EXPECT_FALSE(p.Delete(2));
  EXPECT_EQ(dynamic_cast<TPxReplyPOP3&>(p.LastCmdResult()).EnhancedCode(), "[SYS/TEMP]");
  EXPECT_TRUE(p.Reset());
  TStringList raw;
  EXPECT_FALSE(p.RetrieveRaw(7, raw));
  try {
    p.KeepAlive();
    ADD_FAILURE();
  } catch (const EPxReplyPOP3Error& e) {
    EXPECT_EQ(e.ErrorCode(), "-ERR");
    EXPECT_EQ(e.EnhancedCode(), "[AUTH]");
    EXPECT_EQ(e.Message(), "no");
  }
  p.Disconnect();
  s.Peer.Join();
  EXPECT_EQ(s.Peer.Error(), "");

  int n = 0;
  std::int64_t sz = 0;
  std::string uid;
  TPxPOP3::ParseLIST("", n, sz);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(sz, -1);
  TPxPOP3::ParseLIST("4", n, sz);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(sz, -1);
  TPxPOP3::ParseUIDL("2 QhdPYR:00WBw1Ph7x7", n, uid);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(uid, "QhdPYR:00WBw1Ph7x7");
}

// A line break or NUL in a credential would end the command early and send a second one: the
// call raises before a byte is written (the greeting is all the server sees of the session).
TEST(TPxPOP3, CallerValuesCannotChangeACommand) {
  struct Case {
    std::string Username, Password;
    TPxPOP3AuthenticationType Auth;
  };
  using A = TPxPOP3AuthenticationType;
  const Case cases[] = {
      {"u\r\nDELE 1", "p", A::patUserPass},
      {"u", "p\nDELE 1", A::patUserPass},
      {"u", std::string("p\0x", 3), A::patUserPass},
      {"u\rDELE 1", "p", A::patAPOP},
  };
  for (const Case& c : cases) {
    {
      // With AutoLogin, Connect refuses before it opens a connection (port 1 has no server).
      TPxPOP3 pop3;
      Point(pop3, 1);
      pop3.SetUsername(c.Username);
      pop3.SetPassword(c.Password);
      pop3.SetAuthType(c.Auth);
      EXPECT_THROW(pop3.Connect(), EPxPOP3ArgumentError);
      EXPECT_FALSE(pop3.Connected());
    }
    Scripted s({{"", "+OK hi <1.2@h>\r\n"}, {"CAPA", Capa}, {"QUIT", "+OK\r\n"}});
    s.Pop3.SetUsername(c.Username);
    s.Pop3.SetPassword(c.Password);
    s.Pop3.SetAuthType(c.Auth);
    s.Pop3.SetAutoLogin(false);
    s.Pop3.Connect();
    EXPECT_THROW(s.Pop3.Login(), EPxPOP3ArgumentError);
    s.Pop3.Disconnect();
    s.Peer.Join();
    EXPECT_EQ(s.Peer.Commands(), (std::vector<std::string>{"CAPA", "QUIT"}));
  }
}

TEST(TPxPOP3, HostileServersRaiseAndLeaveNoConnection) {
  // A capability list longer than the bound.
  {
    std::string capa = "+OK\r\n";
    for (int i = 0; i < 30; ++i) capa += "X-CAP" + std::to_string(i) + "\r\n";
    Scripted s({{"", "+OK hi\r\n"}, {"CAPA", capa + ".\r\n"}});
    s.Pop3.SetMaxCapabilityLines(20);
    s.Pop3.SetAutoLogin(false);
    try {
      s.Pop3.Connect();
      ADD_FAILURE();
    } catch (const EPxPOP3CapabilitiesTooLong& e) {
      EXPECT_EQ(e.Message(), "The server's capability list has more than 20 lines.");
    }
    EXPECT_FALSE(s.Pop3.Connected());
    EXPECT_EQ(s.Pop3.Capabilities().Count(), 0);
    s.Peer.Join();
  }
  // A refused greeting, and a listing cut short by the server's close.
  {
    Scripted s(std::vector<DialogStep>{{"", "-ERR go away\r\n"}});
    EXPECT_THROW(s.Pop3.Connect(), EPxReplyPOP3Error);
    EXPECT_FALSE(s.Pop3.Connected());
    s.Peer.Join();
  }
  {
    Scripted s({{"", "+OK\r\n"}, {"CAPA", "-ERR\r\n"}, {"LIST", "+OK\r\n1 10\r\n"}});
    s.Pop3.SetAutoLogin(false);
    s.Pop3.Connect();
    TStringList list;
    EXPECT_ANY_THROW(s.Pop3.List(list));
    EXPECT_FALSE(s.Pop3.Connected());
    s.Peer.Join();
  }
}

// Required TLS against a server that offers no STLS: nothing is sent in the clear after CAPA.
TEST(TPxPOP3, RequiredTLSWithoutSTLS) {
  PxProtocolsPackage::Startup();
  Scripted s({{"", "+OK hi\r\n"}, {"CAPA", Capa}});
  UseTLS(s.Pop3, TPxUseTLS::utUseRequireTLS, DovecotPeer::Get().CAFile());
  Point(s.Pop3, s.Peer.Port(), s.Peer.Host());
  s.Pop3.SetUsername("u");
  s.Pop3.SetPassword("p");
  try {
    s.Pop3.Connect();
    ADD_FAILURE();
  } catch (const EPxTLSClientTLSNotAvailable& e) {
    EXPECT_EQ(e.Message(), "SSL is not available on this server.");
  }
  EXPECT_FALSE(s.Pop3.Connected());
  s.Peer.Join();
  EXPECT_EQ(s.Peer.Commands(), std::vector<std::string>{"CAPA"});
}

}  // namespace
