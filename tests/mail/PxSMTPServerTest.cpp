// The SMTP server against Python's smtplib (EHLO list, STARTTLS, AUTH LOGIN, refused
// recipients, SIZE, several messages per connection) and over a raw socket: the session and
// transaction rules as a table, and a table of framing attacks (bare-LF endings, "." lines in
// BDAT data, data behind refused commands, overlong lines, too many recipients, a message too
// big for memory) after each of which the server must still be in step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxSMTPServerFixture.h"
#include "Protocols/coders/PxCoderMIME.h"

namespace {

using namespace Praxo;
using PxTest::LineClient;
using PxTest::ReadReply;
using PxTest::SMTPTestServer;

// One script serves two tests: "tls" takes the CA file as third argument and exits early, while
// any other mode runs the login session. What it prints is what the tests search for. MAIL goes
// through docmd because sendmail would send a missing EHLO by itself and hide the refusal. The
// literal is raw, so Python, not C++, turns \r\n into line breaks.
const char* kSmtplibSession = R"(
import smtplib, ssl, sys
port, mode = int(sys.argv[1]), sys.argv[2]
s = smtplib.SMTP('127.0.0.1', port, timeout=20)
if mode == 'tls':
    ctx = ssl.create_default_context(cafile=sys.argv[3])
    s.ehlo()
    print('before', ' '.join(sorted(s.esmtp_features)))
    s.starttls(context=ctx)
    # STARTTLS forgets the greeting: a transaction before a new EHLO is refused.
    code, text = s.docmd('MAIL', 'FROM:<ann@example.org>')
    print('mail before ehlo', code, text.decode())
    s.ehlo()
    print('after', ' '.join(sorted(s.esmtp_features)))
    s.sendmail('ann@example.org', ['bob@example.org'], b'Subject: tls\r\n\r\nover tls\r\n')
    s.quit()
    sys.exit(0)
code, text = s.ehlo('client.example')
print('ehlo', code, text.decode().replace('\n', '|'))
s.login('ann', 'secret word')
print('login ok')
refused = s.sendmail('ann@example.org', ['bob@example.org', 'bad@example.org'],
                     b'Subject: one\r\n\r\n.leading dot\r\nline two\r\n')
print('refused', sorted(refused))
s.sendmail('<>', ['carl@example.org'], b'Subject: two\r\n\r\n\xc3\xa9t\xc3\xa9\r\n')
try:
    s.sendmail('ann@example.org', ['bob@example.org'], b'x' * 3000)
except smtplib.SMTPSenderRefused as e:
    print('size', e.smtp_code, e.smtp_error.decode())
s.quit()
)";

TEST(SMTPServer, SmtplibSessionEHLOOrderLoginRecipientsAndSize) {
  SMTPTestServer t;
  t.Server.SetAllowPipelining(true);
  // The limit is what EHLO announces as SIZE. smtplib then declares each message's length in MAIL,
  // so the 3000-byte message is refused there, before its data is sent, and raises
  // SMTPSenderRefused.
  t.Server.SetMaxMsgSize(2048);
  std::string loginUser, loginPassword;
  // Setting a login handler is also what puts AUTH LOGIN in the EHLO list; the servers here
  // without one do not offer it. The strings are read after the script has exited.
  t.Server.OnUserLogin = [&](TPxSMTPServerContext*, const std::string& user,
                             const std::string& password, bool& ok) {
    loginUser = user;
    loginPassword = password;
    ok = user == "ann" && password == "secret word";
  };
  t.Start();
  PxTest::ProcessResult r = PxTest::RunPython(kSmtplibSession, {std::to_string(t.Port()), "plain"});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // The script turns line breaks into "|", so this pins the order of the list, and the final line
  // break pins its end. PIPELINING is there because the test allowed it.
  EXPECT_NE(r.Out.find("ehlo 250 Hello client.example|AUTH LOGIN|ENHANCEDSTATUSCODES|PIPELINING|"
                       "SIZE 2048|CHUNKING|8BITMIME|BINARYMIME\n"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("login ok"), std::string::npos) << r.Out;
  EXPECT_EQ(loginUser, "ann");
  EXPECT_EQ(loginPassword, "secret word");
  // The fixture refuses addresses that begin with "bad". smtplib goes on as long as one recipient
  // is taken and returns the others, so the message still reaches bob.
  EXPECT_NE(r.Out.find("refused ['bad@example.org']"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("size 552 5.2.3 Message length exceeds administrative limit"), std::string::npos)
      << r.Out;

  std::vector<PxTest::SMTPReceived> got = t.Received();
  // Two, not three: the oversized message never got as far as the receive handler.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].From, "ann@example.org");
  EXPECT_EQ(got[0].Recipients, std::vector<std::string>{"bob@example.org"});
  EXPECT_EQ(got[0].User, "ann");
  // The stream is the Received line followed by the exact message bytes (dot-stuffing undone).
  EXPECT_EQ(got[0].Data.rfind("Received: from ", 0), 0u) << got[0].Data;
  std::size_t lineEnd = got[0].Data.find("\r\n");
  EXPECT_NE(got[0].Data.substr(0, lineEnd).find("(helo=client.example) by "), std::string::npos);
  EXPECT_NE(got[0].Data.substr(0, lineEnd).find("with esmtp (Praxo SMTP Server)"),
            std::string::npos)
      << got[0].Data;
  // smtplib sends the first body line as "..leading dot"; the server takes one dot off again.
  EXPECT_EQ(got[0].Data.substr(lineEnd + 2), "Subject: one\r\n\r\n.leading dot\r\nline two\r\n");
  // The null sender "<>" arrives as an empty string.
  EXPECT_EQ(got[1].From, "");
  EXPECT_EQ(SMTPTestServer::Body(got[1].Data), "Subject: two\r\n\r\n\xc3\xa9t\xc3\xa9\r\n");
}

// The script compares the extension list on both sides of the handshake. STARTTLS must be gone
// from the second list, and the greeting given in the clear must not count any more. The fixture's
// certificate doubles as the CA file, so Python's usual certificate checks stay on.
TEST(SMTPServer, SmtplibStartTLSThenEHLO) {
  SMTPTestServer t(TPxUseTLS::utUseExplicitTLS);
  t.Start();
  PxTest::ProcessResult r =
      PxTest::RunPython(kSmtplibSession, {std::to_string(t.Port()), "tls", t.CAFile()});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("before 8bitmime binarymime chunking enhancedstatuscodes size starttls"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("mail before ehlo 501 Polite people say HELO\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("after 8bitmime binarymime chunking enhancedstatuscodes size\n"),
            std::string::npos)
      << r.Out;
  std::vector<PxTest::SMTPReceived> got = t.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].TLS);
  EXPECT_EQ(SMTPTestServer::Body(got[0].Data), "Subject: tls\r\n\r\nover tls\r\n");
}

// A raw dialogue: each step sends its text (nothing when empty) and expects the given number of
// replies; the replies are compared joined by " | ".
struct Step {
  std::string Send;
  // A multi-line reply counts as one, since ReadReply joins its lines.
  int Replies;
  std::string Expect;
};

// Comparison is exact here, with no wildcard and no meaning for an empty Expect. A failed read
// adds "<timeout>" or "<closed>" to the text and so shows up as a mismatch. The ASSERT leaves only
// this function; the calling test goes on.
void RunDialogue(LineClient& c, const std::vector<Step>& steps, const std::string& name) {
  for (const Step& step : steps) {
    if (!step.Send.empty()) {
      ASSERT_TRUE(c.Send(step.Send)) << name;
    }
    std::string got;
    for (int i = 0; i < step.Replies; ++i) {
      if (i > 0) got += " | ";
      got += ReadReply(c);
    }
    EXPECT_EQ(got, step.Expect) << name << ": after sending " << step.Send;
  }
}

const std::string kGreeting = "220 Welcome to the PRAXO SMTP Server";
// This is the list of a server without login handler, TLS, pipelining or size limit. Each of those
// settings changes it, so tests that use them spell out their own.
const std::string kEhloReply =
    "250-Hello c\n250-ENHANCEDSTATUSCODES\n250-SIZE 0\n250-CHUNKING\n250-8BITMIME\n250 BINARYMIME";

// The handlers pick their verdict from the address alone, so a step chooses its outcome by the
// address it sends. One server takes all the cases, each over a connection of its own, and two
// more connections then check the trace lines. The captures of all of them pile up in one list,
// which the end of the test reads from the back.
TEST(SMTPServer, SessionAndTransactionRules) {
  SMTPTestServer t;
  std::string loginUser = "unset";
  t.Server.OnUserLogin = [&](TPxSMTPServerContext*, const std::string& user,
                             const std::string& password, bool& ok) {
    loginUser = user;
    ok = password == "pw";
  };
  t.Server.OnMailFrom = [](TPxSMTPServerContext* context, const std::string& address,
                           const TStrings&, TPxMailFromReply& action) {
    if (address == "final@example.org") context->SetFinalStage(true);
    if (address == "no@example.org") action = TPxMailFromReply::mReject;
  };
  t.Server.OnRcptTo = [](TPxSMTPServerContext*, const std::string& address, const TStrings&,
                         TPxRCPToReply& action, std::string& forward) {
    if (address == "ok@example.org") action = TPxRCPToReply::rAddressOk;
    if (address == "temp@example.org") action = TPxRCPToReply::rDisabledTemp;
    if (address == "fwd@example.org") {
      action = TPxRCPToReply::rWillForward;
      forward = "new@example.org";
    }
    // Anything else: untouched, the relay refusal.
  };
  // Read by the handler when a message comes in; the loop below sets it before it opens each
  // connection.
  bool noTrace = false;
  t.Server.OnReceived = [&](TPxSMTPServerContext*, std::string& received) {
    if (noTrace) received.clear();
  };
  t.Server.SetMaxMsgSize(5000);
  t.Start();
  const std::string ehloRules =
      "250-Hello c\n250-AUTH LOGIN\n250-ENHANCEDSTATUSCODES\n250-SIZE 5000\n250-CHUNKING\n"
      "250-8BITMIME\n250 BINARYMIME";
  // The prompts and answers of AUTH LOGIN travel in base64, so the expected lines are built with
  // the library's encoder.
  std::string pw = TPxEncoderMIME::EncodeString("pw");
  const std::string userPrompt = "334 " + TPxEncoderMIME::EncodeString("Username:");
  const std::string pwPrompt = "334 " + TPxEncoderMIME::EncodeString("Password:");
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
  };
  // Enhanced codes depend on the greeting: a bad sequence is "503 Bad sequence of commands" after
  // HELO but "503 5.5.0 Bad sequence of commands" after EHLO. An unknown command is quoted with
  // its first word in capitals and the rest as sent: "xyzzy foo" gives 'XYZZY foo'. In "BDAT 4
  // LAST" the four bytes are "ab" and its CR LF.
  std::vector<Case> cases = {
      {"HELO twice",
       {{"HELO c\r\n", 1, "250 Hello c"}, {"HELO c\r\n", 1, "503 Bad sequence of commands"}}},
      {"AUTH from a HELO client has no enhanced code",
       {{"HELO c\r\n", 1, "250 Hello c"}, {"AUTH LOGIN\r\n", 1, "503 Bad sequence of commands"}}},
      {"unknown command from an EHLO client",
       {{"EHLO c\r\n", 1, ehloRules},
        {"xyzzy foo\r\n", 1, "500 5.0.0 'XYZZY foo': command not understood."}}},
      {"unknown command before any greeting keeps 5.5.2",
       {{"xyzzy\r\n", 1, "500 5.5.2 'XYZZY': command not understood."}}},
      {"MAIL without greeting", {{"MAIL FROM:<a@b>\r\n", 1, "501 Polite people say HELO"}}},
      {"RCPT before MAIL", {{"EHLO c\r\n", 1, ""}, {"RCPT TO:<ok@example.org>\r\n", 1,
                                                    "503 5.5.0 Bad sequence of commands"}}},
      {"AUTH LOGIN with initial response = asks only for the password",
       {{"EHLO c\r\n", 1, ""},
        {"AUTH LOGIN =\r\n", 1, pwPrompt},
        {pw + "\r\n", 1, "235 2.7.0  welcome "}}},
      {"AUTH LOGIN asks user and password; a wrong password fails",
       {{"EHLO c\r\n", 1, ""},
        {"AUTH LOGIN\r\n", 1, userPrompt},
        {TPxEncoderMIME::EncodeString("ann") + "\r\n", 1, pwPrompt},
        {TPxEncoderMIME::EncodeString("nope") + "\r\n", 1, "535 5.7.0 Authentication Failed"},
        {"AUTH PLAIN AGFubgBwdw==\r\n", 1, "535 5.7.0 Authentication Failed"},
        {"AUTH\r\n", 1, "500 5.0.0 'AUTH': command not understood."}}},
      {"SIZE above the limit is refused at MAIL and leaves no transaction",
       {{"EHLO c\r\n", 1, ""},
        {"MAIL FROM:<a@example.org> SIZE=6000\r\n", 1,
         "552 5.2.3 Message length exceeds administrative limit"},
        {"RCPT TO:<ok@example.org>\r\n", 1, "503 5.5.0 Bad sequence of commands"}}},
      {"MAIL syntax, BODY and the sender verdict",
       {{"EHLO c\r\n", 1, ""},
        {"MAIL <a@example.org>\r\n", 1, "501 5.5.4 Invalid Syntax"},
        {"MAIL FROM:<a@example.org> BODY=9BIT\r\n", 1, "501 5.5.4 Invalid Syntax"},
        {"MAIL FROM:<no@example.org>\r\n", 1, "550 5.7.1 no@example.org Sender Not Permitted"},
        {"MAIL FROM:<a@example.org> SIZE=x\r\n", 1, "451 *"}}},
      {"recipient verdicts",
       {{"EHLO c\r\n", 1, ""},
        {"MAIL FROM:<a@example.org>\r\n", 1, "250 2.1.0 a@example.org Address Okay"},
        {"RCPT <ok@example.org>\r\n", 1,
         "501 5.5.2 Command parameter error! Example: rcpt to:<user@example.org>"},
        {"RCPT TO:<x@example.org>\r\n", 1, "550 5.7.1 We do not relay x@example.org"},
        {"RCPT TO:<temp@example.org>\r\n", 1, "450 4.2.1 temp@example.org Account Disabled"},
        {"RCPT TO:<fwd@example.org>\r\n", 1,
         "251 2.1.5 User fwd@example.org not local; will forward to <new@example.org>"},
        {"RCPT TO:<ok@example.org>\r\n", 1, "250 2.1.5 ok@example.org Address Okay"},
        {"RSET\r\n", 1, "250 Ok"},
        {"RCPT TO:<ok@example.org>\r\n", 1, "503 5.5.0 Bad sequence of commands"}}},
      {"BODY=BINARYMIME refuses DATA and completes with BDAT",
       {{"EHLO c\r\n", 1, ""},
        {"MAIL FROM:<a@example.org> BODY=binarymime\r\n", 1, ""},
        {"RCPT TO:<ok@example.org>\r\n", 1, ""},
        {"DATA\r\n", 1, "503 5.5.0 Bad sequence of commands"},
        {"BDAT 4 LAST\r\nab\r\n", 1, "250 Ok"},
        {"NOOP\r\n", 1, "250 2.0.0 Ok"}}},
      {"BDAT without size, negative size, bad second parameter",
       {{"EHLO c\r\n", 1, ""},
        {"MAIL FROM:<a@example.org>\r\n", 1, ""},
        {"RCPT TO:<ok@example.org>\r\n", 1, ""},
        {"BDAT\r\n", 1, "500 5.0.0 'BDAT': command not understood."},
        {"BDAT -3\r\n", 1, "500 5.0.0 'BDAT -3': command not understood."},
        {"BDAT 6 MORE\r\nNOOP\r\n", 1, "500 5.0.0 'BDAT 6 MORE': command not understood."},
        {"NOOP\r\n", 1, "250 2.0.0 Ok"}}},
  };
  for (const Case& c : cases) {
    // A new connection for each case, so that no greeting, login or open transaction carries over.
    LineClient client("127.0.0.1", t.Port());
    ASSERT_EQ(ReadReply(client), kGreeting) << c.Name;
    // Steps with an empty expectation only need a reply (its text is not the point).
    for (const Step& step : c.Steps) {
      if (!step.Send.empty()) {
        ASSERT_TRUE(client.Send(step.Send)) << c.Name;
      }
      for (int i = 0; i < step.Replies; ++i) {
        std::string got = ReadReply(client);
        std::string expect = step.Expect;
        // A trailing "*" compares the beginning only: "451 *" checks the first four characters of
        // the reply and leaves the wording open.
        if (!expect.empty() && expect.back() == '*') {
          expect.pop_back();
          got = got.substr(0, expect.size());
        }
        // An empty expectation still demands success: the reply must be 2xx or 3xx. "<timeout>"
        // and "<closed>" begin with "<" and fail.
        if (expect.empty()) {
          EXPECT_TRUE(got[0] == '2' || got[0] == '3') << c.Name << ": " << step.Send << got;
        } else {
          EXPECT_EQ(got, expect) << c.Name << ": " << step.Send;
        }
      }
    }
  }
  EXPECT_EQ(loginUser, "ann");

  // With FinalStage set the capture begins with Received-Path, then Received; an emptied
  // template leaves no trace line.
  for (bool empty : {false, true}) {
    noTrace = empty;
    LineClient client("127.0.0.1", t.Port());
    ReadReply(client);
    RunDialogue(client,
                {{"EHLO c\r\nMAIL FROM:<final@example.org>\r\nRCPT TO:<ok@example.org>\r\nDATA\r\n",
                  4, ehloRules +
                         " | 250 2.1.0 final@example.org Address Okay | 250 2.1.5 ok@example.org "
                         "Address Okay | 354 Start mail input; end with <CRLF>.<CRLF>"},
                 {"hi\r\n.\r\n", 1, "250 Ok"}},
                "final stage");
  }
  std::vector<PxTest::SMTPReceived> got = t.Received();
  // One message from the BINARYMIME case and two from the loop above. The last two are therefore
  // the loop's, first with the Received line and then without it.
  ASSERT_GE(got.size(), 3u);
  const std::string& traced = got[got.size() - 2].Data;
  EXPECT_EQ(traced.rfind("Received-Path: <final@example.org>\r\nReceived: from ", 0), 0u) << traced;
  EXPECT_EQ(got.back().Data, "Received-Path: <final@example.org>\r\nhi\r\n");
}

TEST(SMTPServer, TLSRequiredGatesAnswer530) {
  SMTPTestServer t(TPxUseTLS::utUseRequireTLS);
  // The handler makes the server offer AUTH LOGIN and would accept any login, so the 530 below can
  // only come from the TLS rule.
  t.Server.OnUserLogin = [](TPxSMTPServerContext*, const std::string&, const std::string&,
                            bool& ok) { ok = true; };
  t.Start();
  LineClient c("127.0.0.1", t.Port());
  ASSERT_EQ(ReadReply(c), kGreeting);
  RunDialogue(c,
              {{"EHLO c\r\n", 1,
                "250-Hello c\n250-AUTH LOGIN\n250-ENHANCEDSTATUSCODES\n250-SIZE 0\n250-STARTTLS\n"
                "250-CHUNKING\n250-8BITMIME\n250 BINARYMIME"},
               {"MAIL FROM:<a@example.org>\r\n", 1, "530 5.7.0 Must issue a STARTTLS command first"},
               {"AUTH LOGIN =\r\n", 1, "530 5.7.0 Must issue a STARTTLS command first"},
               // The chunk is read off before the refusal: "NOOP" inside it never runs.
               {"BDAT 6\r\nNOOP\r\n", 1, "503 5.5.0 Bad sequence of commands"},
               {"RSET\r\n", 1, "250 Ok"}},
              "require TLS");

  // Closed here because the wait at the end of the test needs the server to have no connection
  // left.
  c.Close();
  // A command sent in the clear right behind STARTTLS is never taken as sent over TLS.
  LineClient injected("127.0.0.1", t.Port());
  ASSERT_EQ(ReadReply(injected), kGreeting);
  // All three commands leave in one write, so MAIL is already on its way when the server answers
  // STARTTLS.
  ASSERT_TRUE(injected.Send("EHLO c\r\nSTARTTLS\r\nMAIL FROM:<a@example.org>\r\n"));
  ReadReply(injected);
  EXPECT_EQ(ReadReply(injected), "220 2.0.0 Ready to start TLS");
  // The client starts no handshake. The server must drop the connection rather than answer the
  // MAIL, and its context must go as well.
  EXPECT_TRUE(injected.WaitClosed());
  EXPECT_TRUE(PxTest::WaitUntil([&] { return t.Server.Contexts().Count() == 0; }));
}

// Framing: nothing ends a message early or runs data as a command, and the server answers the
// next command after each case.
TEST(SMTPServer, SmugglingAndFramingTable) {
  SMTPTestServer t;
  t.Start();
  const std::string head = "EHLO c\r\nMAIL FROM:<a@example.org>\r\nRCPT TO:<ok@example.org>\r\n";
  // The fixture would accept this recipient, so if these lines ever ran as commands they would
  // succeed and their replies would upset the order checked below.
  const std::string injected = "MAIL FROM:<evil@example.org>\r\nRCPT TO:<x@example.org>\r\n";
  struct Case {
    const char* Name;
    std::string Data;     // sent after the 354 of DATA (or, with Bdat, as the whole dialogue)
    std::string Message;  // what the server must have captured
  };
  // Only CR LF, dot, CR LF ends the data. In "CRLF.LF" the dot opens a line and is removed, which
  // leaves the lone LF. In "bare CR kept" the line "..c" becomes ".c", and ".\r\r\n" loses its dot
  // but does not end the message.
  std::vector<Case> dataCases = {
      {"LF.LF", "a\n.\n" + injected + "b\r\n.\r\n", "a\n.\n" + injected + "b\r\n"},
      {"LF.CRLF", "a\n.\r\n" + injected + "b\r\n.\r\n", "a\n.\r\n" + injected + "b\r\n"},
      // A line begins after CR LF, so its leading dot is stuffing (RFC 5321 4.5.2) and goes.
      {"CRLF.LF", "a\r\n.\n" + injected + "b\r\n.\r\n", "a\r\n\n" + injected + "b\r\n"},
      {"bare CR kept", "a\rb\r\r\n..c\r\n.\r\r\n.\r\n", "a\rb\r\r\n.c\r\n\r\r\n"},
      {"empty message", ".\r\n", ""},
      {"1 MiB line", std::string(1 << 20, 'x') + "\r\n.\r\n", std::string(1 << 20, 'x') + "\r\n"},
  };
  for (const Case& c : dataCases) {
    LineClient client("127.0.0.1", t.Port());
    ReadReply(client);
    // The cases share the server's list of captures, so each one checks that it grew by exactly
    // one.
    std::size_t before = t.Received().size();
    ASSERT_TRUE(client.Send(head + "DATA\r\n"));
    for (int i = 0; i < 3; ++i) ReadReply(client);
    EXPECT_EQ(ReadReply(client), "354 Start mail input; end with <CRLF>.<CRLF>") << c.Name;
    // NOOP follows the data in the same write. The two replies differ, "250 Ok" for the message
    // and "250 2.0.0 Ok" for NOOP, so a reply slipped in between or a swallowed command is
    // noticed.
    ASSERT_TRUE(client.Send(c.Data + "NOOP\r\n"));
    EXPECT_EQ(ReadReply(client), "250 Ok") << c.Name;
    EXPECT_EQ(ReadReply(client), "250 2.0.0 Ok") << c.Name;
    std::vector<PxTest::SMTPReceived> got = t.Received();
    ASSERT_EQ(got.size(), before + 1) << c.Name;
    EXPECT_EQ(SMTPTestServer::Body(got.back().Data), c.Message) << c.Name;
    EXPECT_EQ(got.back().From, "a@example.org") << c.Name;
  }

  // BDAT: a "." line and commands inside chunks are data; three chunks and LAST assemble.
  {
    LineClient client("127.0.0.1", t.Port());
    ReadReply(client);
    std::size_t before = t.Received().size();
    // The sizes are 8, 6 and 5 bytes. The third chunk has no line break, so the next BDAT follows
    // "three" directly and is found by the byte count alone.
    std::string c1 = "one\r\n.\r\n", c2 = "QUIT\r\n", c3 = "three";
    ASSERT_TRUE(client.Send(head + "BDAT " + std::to_string(c1.size()) + "\r\n" + c1 + "BDAT " +
                            std::to_string(c2.size()) + "\r\n" + c2 + "BDAT " +
                            std::to_string(c3.size()) + "\r\n" + c3 + "BDAT 0 LAST\r\nNOOP\r\n"));
    std::string replies;
    // Eight replies: three for the head, one for each of the four BDAT commands, and one for NOOP.
    for (int i = 0; i < 8; ++i) replies += ReadReply(client).substr(0, 3) + " ";
    EXPECT_EQ(replies, "250 250 250 250 250 250 250 250 ");
    std::vector<PxTest::SMTPReceived> got = t.Received();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(SMTPTestServer::Body(got.back().Data), c1 + c2 + c3);
  }

  // A BDAT in the wrong state still has its chunk read off.
  {
    LineClient client("127.0.0.1", t.Port());
    ReadReply(client);
    // The two QUIT lines are 6 bytes each and fill the 12-byte chunk. Were it not read off, the
    // first QUIT would end the session before NOOP. "250-Hello c" is 11 characters long, so the
    // first expectation is simply kEhloReply.
    RunDialogue(client,
                {{"EHLO c\r\n", 1, "250-Hello c" + kEhloReply.substr(11)},
                 {"BDAT 12\r\nQUIT\r\nQUIT\r\nNOOP\r\n", 2,
                  "503 5.5.0 Bad sequence of commands | 250 2.0.0 Ok"}},
                "wrong-state BDAT");
  }

  // 2,000 recipients: the first 1,000 are taken, the rest refused, and the server goes on.
  {
    LineClient client("127.0.0.1", t.Port());
    ReadReply(client);
    std::string many = "EHLO c\r\nMAIL FROM:<a@example.org>\r\n";
    for (int i = 0; i < 2000; ++i) many += "RCPT TO:<r" + std::to_string(i) + "@example.org>\r\n";
    // Everything is sent before any reply is read, so the refusals must neither close the
    // connection nor lose a command.
    ASSERT_TRUE(client.Send(many + "NOOP\r\n"));
    ReadReply(client);
    ReadReply(client);
    int ok = 0, refused = 0;
    for (int i = 0; i < 2000; ++i) {
      std::string r = ReadReply(client);
      if (r.rfind("250 ", 0) == 0) ++ok;
      if (r == "552 5.5.3 Too Many recipients.") ++refused;
    }
    EXPECT_EQ(ok, 1000);
    EXPECT_EQ(refused, 1000);
    EXPECT_EQ(ReadReply(client), "250 2.0.0 Ok");
  }

  // 70 MiB of DATA into the server's own memory: read to its end and refused with 552 5.2.3.
  {
    LineClient client("127.0.0.1", t.Port());
    ReadReply(client);
    std::size_t before = t.Received().size();
    ASSERT_TRUE(client.Send(head + "DATA\r\n"));
    // The fourth reply is the 354; the data may start after it.
    for (int i = 0; i < 4; ++i) ReadReply(client);
    // 1022 characters and CR LF make 1024 bytes, and 1024 such lines make the block of 1 MiB.
    std::string line(1022, 'y');
    line += "\r\n";
    std::string block;
    for (int i = 0; i < 1024; ++i) block += line;  // 1 MiB
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(client.Send(block));
    ASSERT_TRUE(client.Send(".\r\nNOOP\r\n"));
    // The refusal comes after the closing dot, so the server has all 70 MiB to read first; hence
    // 60 seconds instead of the usual 10. Had it stopped reading early, the remaining lines would
    // be taken for commands and NOOP would not get the next reply.
    EXPECT_EQ(ReadReply(client, 60000), "552 5.2.3 Message length exceeds administrative limit");
    EXPECT_EQ(ReadReply(client), "250 2.0.0 Ok");
    // A message refused for its size is not handed to the receive handler.
    EXPECT_EQ(t.Received().size(), before);
  }
}

}  // namespace
