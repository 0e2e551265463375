#include "Protocols/filetransfer/PxFTPServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "PxFTPServerFixture.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "rtl/PxStrings.h"
#include "system/PxStack.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

bool Has(const Reply& reply, const std::string& text) {
  return reply.Text().find(text) != std::string::npos;
}

}  // namespace

// ---- session state, options, accounts ---------------------------------------------------------

TEST(PxFTPServerContext, StartsAndReinitializesAsASessionMust) {
  TPxFTPServerContext context(nullptr, nullptr, nullptr);
  EXPECT_EQ(context.CurrentDir(), "/");
  EXPECT_EQ(context.DataType(), TPxFTPTransferType::ftASCII);
  EXPECT_EQ(context.DataMode(), TPxFTPTransferMode::dmStream);
  EXPECT_EQ(context.DataStruct(), TPxFTPDataStructure::dsFile);
  EXPECT_EQ(context.DataProtection(), TPxFTPDataPortSecurity::ftpdpsClear);
  EXPECT_EQ(context.MLSOpts().Bits(),
            TPxFTPFactOutputs(
                {TPxFTPFactOutput::ItemType, TPxFTPFactOutput::Modify, TPxFTPFactOutput::Size})
                .Bits());
  EXPECT_EQ(context.UMask(), 22);
  EXPECT_EQ(context.ZLibCompressionLevel, 7);
  EXPECT_EQ(context.ZLibWindowBits, 15);
  EXPECT_EQ(context.ZLibMemLevel, 8);
  EXPECT_EQ(context.ZLibStratagy, 0);

  context.SetUsername("x");
  context.SetAuthenticated(true);
  context.SetCurrentDir("/a");
  context.SetRESTPos(5'000'000'000LL);  // past 32 bits
  context.SetDataType(TPxFTPTransferType::ftBinary);
  context.SetUMask(77);
  context.SetMSDOSMode(true);
  context.ZLibCompressionLevel = 9;
  context.SetMLSOpts(TPxFTPFactOutputs{TPxFTPFactOutput::Perm});
  EXPECT_EQ(context.RESTPos(), 5'000'000'000LL);
  context.ReInitialize();
  EXPECT_EQ(context.Username(), "");
  EXPECT_FALSE(context.Authenticated());
  EXPECT_EQ(context.CurrentDir(), "/");
  EXPECT_EQ(context.RESTPos(), 0);
  EXPECT_EQ(context.DataType(), TPxFTPTransferType::ftASCII);
  EXPECT_EQ(context.UMask(), 77);
  EXPECT_TRUE(context.MSDOSMode());
  EXPECT_EQ(context.ZLibCompressionLevel, 9);
  EXPECT_TRUE(context.MLSOpts().Contains(TPxFTPFactOutput::Perm));
  context.KillDataChannel();  // none: nothing happens
  EXPECT_EQ(context.DataChannel(), nullptr);
}

TEST(PxFTPSecurityOptions, AssignCopiesAllNineAndRefusesOtherClasses) {
  TPxFTPSecurityOptions source, target;
  source.PasswordAttempts = 9;
  source.InvalidPassDelay = 1;
  source.RequirePASVFromSameIP = false;
  source.RequirePORTFromSameIP = false;
  source.NoReservedRangePORT = false;
  source.BlockAllPORTTransfers = true;
  source.DisableSYSTCommand = true;
  source.DisableSTATCommand = true;
  source.PermitCCC = true;
  target.Assign(source);
  EXPECT_EQ(target.PasswordAttempts, 9u);
  EXPECT_EQ(target.InvalidPassDelay, 1u);
  EXPECT_FALSE(target.RequirePASVFromSameIP);
  EXPECT_FALSE(target.RequirePORTFromSameIP);
  EXPECT_FALSE(target.NoReservedRangePORT);
  EXPECT_TRUE(target.BlockAllPORTTransfers);
  EXPECT_TRUE(target.DisableSYSTCommand);
  EXPECT_TRUE(target.DisableSTATCommand);
  EXPECT_TRUE(target.PermitCCC);
  TStringList other;
  EXPECT_ANY_THROW(target.Assign(TPersistent()));
}

TEST(PxUserAccounts, DecideLoginsAsTheirSettingsSay) {
  using namespace PxUserAccounts;
  TPxUserManager empty;
  std::uint32_t handle = 0;
  EXPECT_EQ(empty.AuthenticateUser("a", "b", handle), PxUserAccessDenied);
  EXPECT_EQ(handle, PxUserHandleNone);

  TPxUserManager users;
  TPxUserAccount* first = users.Accounts().Add();
  first->SetUserName("Ann");
  first->SetPassword("Pw");
  first->SetAccess(1);
  TPxUserAccount* second = users.Accounts().Add();
  second->SetUserName("ann");
  second->SetPassword("other");
  second->SetAccess(2);
  TPxUserAccount* blocked = users.Accounts().Add();
  blocked->SetUserName("blocked");
  blocked->SetPassword("pw");
  blocked->SetAccess(-1);

  // Names without regard to case: the first account in collection order.
  EXPECT_EQ(users.AuthenticateUser("ANN", "Pw", handle), 1);
  EXPECT_EQ(handle, first->ID());
  EXPECT_EQ(users.AuthenticateUser("ann", "other", handle), PxUserAccessDenied);
  // Passwords are compared exactly unless the application says otherwise.
  EXPECT_FALSE(users.AuthenticateUser("Ann", "pw"));
  users.SetOptions({TPxCustomUserManagerOption::umoCaseSensitiveUsername});
  EXPECT_TRUE(users.AuthenticateUser("Ann", "pW"));
  EXPECT_EQ(users.AuthenticateUser("ann", "other", handle), 2);
  // A negative access passes the password check but is no registered user.
  EXPECT_TRUE(blocked->CheckPassword("pw"));
  EXPECT_FALSE(users.AuthenticateUser("blocked", "pw"));
  // The before event works on the copy the decision sees.
  users.OnBeforeAuthentication = [](TPxBaseComponent*, const std::string&, std::string& password,
                                    std::uint32_t&, std::int32_t&) { password = "other"; };
  EXPECT_TRUE(users.AuthenticateUser("ann", "wrong"));

  TPxSimpleUserManager simple;
  EXPECT_FALSE(simple.AuthenticateUser("x", "y"));
  simple.OnAfterAuthentication = [](TPxBaseComponent*, const std::string& name, std::string&,
                                    std::uint32_t&, std::int32_t& access) {
    if (name == "x") access = 0;
  };
  EXPECT_TRUE(simple.AuthenticateUser("x", "y"));
  std::uint32_t loggedOff = 0;
  simple.OnLogoffUser = [&](TPxBaseComponent*, std::uint32_t& h) { loggedOff = h; };
  simple.AuthenticateUser("x", "y");
  EXPECT_EQ(loggedOff, PxUserHandleNone);
}

TEST(PxFTPBaseFileSystem, RaisingRoutinesRaiseTheirOwnClassWithOneText) {
  struct Probe : PraxoExample::TRootedFileSystem {
    using TRootedFileSystem::TRootedFileSystem;
    static void Run(int i) {
      switch (i) {
        case 0:
          ErrPermissionDenied();
        case 1:
          ErrFileNotFound();
        case 2:
          ErrNotADir();
        case 3:
          ErrNotAFile();
        default:
          ErrCantRemoveDir();
      }
    }
  };
  auto check = [](int i, auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    try {
      Probe::Run(i);
      ADD_FAILURE();
    } catch (const T& error) {
      EXPECT_STREQ(error.what(), "Permission Denied");
    }
  };
  check(0, static_cast<EPxFileSystemPermissionDenied*>(nullptr));
  check(1, static_cast<EPxFileSystemFileNotFound*>(nullptr));
  check(2, static_cast<EPxFileSystemNotADir*>(nullptr));
  check(3, static_cast<EPxFileSystemNotAFile*>(nullptr));
  check(4, static_cast<EPxFileSystemCannotRemoveDir*>(nullptr));
}

TEST(PxFTPServer, HelpTextKeepsEveryWordInItsColumns) {
  auto words = [](int n) {
    TStringList list;
    for (int i = 0; i < n; ++i) list.Add("W" + std::to_string(i));
    return list;
  };
  EXPECT_EQ(TPxFTPServer::HelpText(words(0)), "");
  EXPECT_EQ(TPxFTPServer::HelpText(words(2)), "    W0        W1        \r");
  // 13 words: rows of 7 and 6, column by column.
  TStringList rows;
  rows.SetText(TPxFTPServer::HelpText(words(13)));
  ASSERT_EQ(rows.Count(), 2);
  EXPECT_EQ(rows[0].rfind("    W0        W2        ", 0), 0u);
  EXPECT_EQ(rows[0].size(), 4u + 7 * 10);
  EXPECT_EQ(rows[1].size(), 4u + 6 * 10);
  EXPECT_NE(rows[0].find("W12"), std::string::npos);
  // Where the extra words outnumber the rows, no word is lost.
  for (int n : {8, 11, 15, 17, 22, 23, 29}) {
    const std::string text = TPxFTPServer::HelpText(words(n));
    for (int i = 0; i < n; ++i)
      EXPECT_NE(text.find("W" + std::to_string(i) + " "), std::string::npos) << n << " " << i;
  }
}

TEST(PxFTPServer, PortPropertiesKeepTheirRules) {
  TPxFTPServer server;
  EXPECT_EQ(server.DefaultPort(), 21);
  EXPECT_EQ(server.DefaultDataPort(), 20);
  server.SetPASVBoundPortMax(2000);
  EXPECT_THROW(server.SetPASVBoundPortMin(2000), EPxFTPBoundPortMinLess);
  server.SetPASVBoundPortMin(1999);
  EXPECT_THROW(server.SetPASVBoundPortMax(1999), EPxFTPBoundPortMaxGreater);
  EXPECT_EQ(server.PASVBoundPortMin(), 1999);
  EXPECT_EQ(server.PASVBoundPortMax(), 2000);
}

// ---- greetings --------------------------------------------------------------------------------

class PxFTPServerGreeting : public FTPServerFixture {};

TEST_F(PxFTPServerGreeting, DefaultEventAndXAUTGreetings) {
  Start();
  EXPECT_EQ(Connect()->Read().Last(), "220 Praxo FTP Server ready.");
  Server.SetActive(false);

  Server.SetSupportXAUTH(true);
  Server.SetActive(true);
  Port = Server.Bindings()[0].Port();
  const std::string xaut = Connect()->Read().Last();
  const std::string prefix = "220 " + GStack.HostName() + " X2 WS_FTP Server Compatible(";
  ASSERT_EQ(xaut.rfind(prefix, 0), 0u) << xaut;
  EXPECT_NE(xaut.find(") Praxo FTP Server ready."), std::string::npos);
  std::uint32_t key = 0;
  EXPECT_TRUE(PxFTPCommon::ExtractWSFTPServerKey(xaut.substr(4), key));
  Server.SetActive(false);

  Server.SetSupportXAUTH(false);
  Server.OnGreeting = [](TPxFTPServerContext*, TPxReply& reply) {
    reply.SetReply(220, "line one\r\n220 forged");
  };
  Server.SetActive(true);
  auto client = Connect();
  Reply greeting = client->Read();
  EXPECT_EQ(greeting.Code, 220);
  EXPECT_EQ(greeting.Lines.size(), 2u);  // two lines of one reply, none of them forged
  EXPECT_EQ(greeting.Lines[0], "220-line one");
  EXPECT_EQ(client->Cmd("NOOP").Last(), "200 NOOP Command successful.");
  Server.SetActive(false);

  Server.OnGreeting = [](TPxFTPServerContext*, TPxReply& reply) { reply.SetReply(421, "busy"); };
  Server.SetActive(true);
  auto refused = Connect();
  EXPECT_EQ(refused->Read().Last(), "421 busy");
  EXPECT_TRUE(refused->Closed());
}

// ---- the Telnet-coded control connection ------------------------------------------------------

class PxFTPServerTelnet : public FTPServerFixture {};

TEST_F(PxFTPServerTelnet, CommandLinesAreReadAsRFC854Says) {
  std::string seen;
  Server.OnUserLogin = [&seen](TPxFTPServerContext*, const std::string& user, const std::string&,
                               bool& ok) {
    seen = user;
    ok = true;
  };
  Start(true, false);
  struct Case {
    const char* Name;
    std::string Bytes;   // what goes out before "\r\nPASS x\r\n"
    std::string User;    // the user name the login event sees (UTF-8 of the 8-bit bytes)
    std::string Answer;  // the Telnet answer that comes before the 331
  };
  const Case cases[] = {
      {"CR NUL is a CR", std::string("USER a\r\0b", 9), "a\rb", ""},
      {"a bare LF is data", "USER a\nb", "a\nb", ""},
      {"IAC IAC is 255",
       "USER a\xFF\xFF"
       "b",
       "a\xC3\xBF"
       "b",
       ""},
      {"EC erases a character",
       "USER abx\xFF\xF7"
       "c",
       "abc", ""},
      {"EL erases the line", "USER junk\xFF\xF8USER ok", "ok", ""},
      {"IP discards up to the Data Mark",
       "USER bad\xFF\xF4gar\xFF"
       "bage\xF2USER ok",
       "ok", ""},
      {"NOP, AYT and GA are dropped", "USER o\xFF\xF1k\xFF\xF6\xFF\xF9", "ok", ""},
      {"AO is answered", "USER ok\xFF\xF5", "ok", "\xFF\xF4\xFF\xF2"},
      {"WILL is refused with DONT", "USER o\xFF\xFB\x01k", "ok", "\xFF\xFE\x01"},
      {"DO is refused with WONT", "USER o\xFF\xFD\x01k", "ok", "\xFF\xFC\x01"},
      {"WONT and DONT get no answer", "USER o\xFF\xFC\x01\xFF\xFE\x01k", "ok", ""},
      {"SB..SE is skipped", "USER o\xFF\xFA\x18\x01junk\xFF\xF0k", "ok", ""},
  };
  for (const Case& c : cases) {
    auto client = Connect();
    client->Read();
    seen.clear();
    ASSERT_TRUE(client->Send(c.Bytes + "\r\nPASS x\r\n"));
    std::string first = client->Line().ReadLine();
    EXPECT_EQ(first, c.Answer + "331 User name okay, need password.") << c.Name;
    EXPECT_EQ(client->Read().Code, 230) << c.Name;
    EXPECT_EQ(seen, c.User) << c.Name;
  }
}

TEST_F(PxFTPServerTelnet, LongLinesAreRefusedAndMemoryStaysBounded) {
  Start();
  auto client = Connect();
  client->Read();
  // 1 MiB without a line end, then a command: the first is refused, the session goes on.
  std::string line(1 << 20, 'A');
  ASSERT_TRUE(client->Send(line + "\r\nNOOP\r\n"));
  Reply refused = client->Read(20000);
  EXPECT_EQ(refused.Last(), "500 Command line too long.");
  EXPECT_EQ(client->Read().Last(), "200 NOOP Command successful.");
  // A line at the limit still counts as a command.
  Server.SetMaxLineLength(16);
  EXPECT_EQ(client->Cmd("NOOP          XX").Code, 200);
  EXPECT_EQ(client->Cmd("NOOP          XXX").Last(), "500 Command line too long.");
}

TEST_F(PxFTPServerTelnet, IdleClientsAreToldAndClosed) {
  Server.SetIdleTimeout(300);
  Start();
  auto client = Connect();
  client->Read();
  // Half a line, then silence: the time-out counts inside a command too.
  client->Send("NOO");
  EXPECT_EQ(client->Read(5000).Last(), "421 Service not available, closing control connection.");
  EXPECT_TRUE(client->Closed());
}

// ---- replies ----------------------------------------------------------------------------------

class PxFTPServerReplies : public FTPServerFixture {};

TEST_F(PxFTPServerReplies, NoTextEndsAReplyLine) {
  ASSERT_EQ(::mkdir((Root + "/x\r200 forged").c_str(), 0755), 0);
  Start();
  auto client = Connect();
  client->Login();
  struct Case {
    std::string Line;
    std::string Expected;
  };
  const Case cases[] = {
      {"CWD x\r200 forged", "250 CWD Command successful."},
      {"PWD", "257 \"/x 200 forged\" is working directory."},
      {"FOO a\nb", "500 'FOO a b': command not understood."},
      {std::string("FOO a\0b", 7), std::string("500 'FOO a b': command not understood.")},
      {"SITE NOPE a\nb", "500 'SITE NOPE a b': command not understood."},
      {"HELP x\ny", "502 Unknown command X Y."},
      {std::string("CWD a\0b", 7), "501 Error in parameters to CWD"},
  };
  for (const Case& c : cases) {
    Reply reply = client->Cmd(c.Line);
    ASSERT_EQ(reply.Lines.size(), 1u) << reply.Text();
    EXPECT_EQ(reply.Last(), c.Expected);
  }
  // An exception text of the application.
  Server.SetActive(false);
  Server.SetFTPFileSystem(nullptr);
  Server.OnChangeDirectory = [](TPxFTPServerContext*, std::string&) {
    throw EPxException("no\r\n221 bye");
  };
  Server.SetActive(true);
  Port = Server.Bindings()[0].Port();
  auto second = Connect();
  second->Login();
  Reply refused = second->Cmd("CWD x");
  ASSERT_EQ(refused.Lines.size(), 1u) << refused.Text();
  EXPECT_EQ(refused.Last(), "550 no  221 bye");
}

TEST_F(PxFTPServerReplies, TransferParametersTakeOneLetterOfTheirTable) {
  TPxCompressorZLib compressor;
  for (bool compressed : {false, true}) {
    Server.SetCompressor(compressed ? &compressor : nullptr);
    Start();
    auto client = Connect();
    client->Login();
    struct Case {
      const char* Line;
      std::string Expected;
    };
    const Case cases[] = {
        {"TYPE A", "200 Type set to A."},
        {"TYPE i", "200 Type set to I."},
        {"TYPE I N", "200 Type set to I."},
        {"STRU F", "200 Structure set to F."},
        {"STRU r", "200 Structure set to R."},
        {"STRU P", "200 Structure set to P."},
        {"MODE S", "200 Mode set to S."},
        {"MODE s", "200 Mode set to S."},
        {"MODE z", compressed ? "200 Mode set to Z." : "504 Unimplemented mode."},
        {"MODE B", "504 Unimplemented mode."},
        // Every command is answered (RFC 959 5.4): an unknown letter 504, a word of another
        // length 501.
        {"TYPE E", "504 Command not implemented for that parameter."},
        {"STRU X", "504 Command not implemented for that parameter."},
        {"TYPE", "501 Error in parameters to TYPE"},
        {"TYPE AN", "501 Error in parameters to TYPE"},
        {"STRU", "501 Error in parameters to STRU"},
        {"MODE", "501 Error in parameters to MODE"},
        {"MODE SS", "501 Error in parameters to MODE"},
        {"NOOP", "200 NOOP Command successful."},
    };
    for (const Case& c : cases) EXPECT_EQ(client->Cmd(c.Line).Last(), c.Expected) << c.Line;
    Server.SetActive(false);
  }
}

TEST_F(PxFTPServerReplies, HelpFeatSystAndSiteDescribeTheServer) {
  Start(false, false);
  auto client = Connect();
  client->Read();
  Reply help = client->Cmd("HELP");
  EXPECT_EQ(help.Code, 214);
  EXPECT_EQ(help.Lines[0],
            "214-The following commands are recognized (* => unimplemented, + => extension).");
  EXPECT_TRUE(Has(help, "PASV ")) << help.Text();
  EXPECT_FALSE(Has(help, "P@SW"));
  for (const char* marked : {"RETR*", "LIST*", "CWD* ", "MAIL*", "SMNT*", "ACCT*"})
    EXPECT_TRUE(Has(help, marked)) << marked;
  for (const char* absent : {"SIZE", "AUTH", "XAUT", "HOST"}) EXPECT_FALSE(Has(help, absent));
  EXPECT_EQ(help.Last(), "214 ");
  EXPECT_EQ(client->Cmd("HELP retr").Last(), "214 RETR        (retrieve); unimplemented.");
  EXPECT_EQ(client->Cmd("HELP noop").Last(), "214 Syntax: NOOP");
  EXPECT_EQ(client->Cmd("HELP nothing").Last(), "502 Unknown command NOTHING.");
  EXPECT_EQ(client->Cmd("HELP size").Code, 502);

  Reply feat = client->Cmd("FEAT");
  const std::vector<std::string> expected = {"211-Extensions supported:",
                                             " EPRT",
                                             " EPSV",
                                             " OPTS UTF8",
                                             " REST STREAM",
                                             " SITE ZONE",
                                             " SPSV",
                                             " TVFS",
                                             " UTF8",
                                             " RFC 959 2389 3659",
                                             "211 End of extentions."};
  EXPECT_EQ(feat.Lines, expected);
  EXPECT_EQ(client->Cmd("OPTS MLST size").Last(), "501 Option not recognized.");
  EXPECT_EQ(client->Cmd("OPTS UTF8 ON").Code, 200);
  EXPECT_EQ(client->Cmd("OPTS UTF8 MAYBE").Last(), "501 Invalid MAYBE options");
  EXPECT_EQ(client->Cmd("SITE frob x").Last(), "500 'SITE frob x': command not understood.");
  EXPECT_EQ(client->Cmd("SITE ZONE").Code, 210);
  EXPECT_EQ(client->Cmd("SYST").Code, 530);  // after the login only
  client->Cmd("USER anonymous");
  client->Cmd("PASS a@b");
  EXPECT_EQ(client->Cmd("SYST").Last(), "215 UNIX Type: L8");
  Reply site = client->Cmd("SITE HELP");
  EXPECT_EQ(site.Code, 214);
  EXPECT_TRUE(Has(site, "ZONE"));
  EXPECT_EQ(client->Cmd("REIN").Last(), "220 Service ready for new user.");
  EXPECT_EQ(client->Cmd("PWD").Last(), "530 Not logged in.");
  EXPECT_EQ(client->Cmd("QUIT").Last(), "221 Goodbye.");
  EXPECT_TRUE(client->Closed());
}

TEST_F(PxFTPServerReplies, SystFollowsTheListingStyle) {
  Server.FTPSecurityOptions().DisableSYSTCommand = true;
  Start();
  auto client = Connect();
  client->Login();
  EXPECT_EQ(client->Cmd("SYST").Last(), "550 \"SYST\" Command not implemented.");
  Reply help = client->Cmd("HELP");
  EXPECT_TRUE(Has(help, "SYST*"));
  EXPECT_FALSE(Has(help, "MKD*"));
}

// ---- login ------------------------------------------------------------------------------------

class PxFTPServerLogin : public FTPServerFixture {};

TEST_F(PxFTPServerLogin, AnonymousAndAccountLogins) {
  Server.FTPSecurityOptions().InvalidPassDelay = 10;
  Start();
  struct Case {
    const char* User;
    const char* Password;
    int Code;
  };
  const Case cases[] = {
      {"ANONYMOUS", "me@host", 230},  // the name is looked up in lower case
      {"ftp", "just.dots", 230},     {"anonymous", "nothing", 530},  // strict: needs "@" or "."
      {"anonymous", "", 530},        {FTPUser, FTPPassword, 230},
      {FTPUser, "S3CRET PASS", 530},  // passwords are compared exactly
      {"BOB", FTPPassword, 230},      // user names are not
      {"nobody", "x", 530},
  };
  for (const Case& c : cases) {
    auto client = Connect();
    client->Read();
    client->Cmd(std::string("USER ") + c.User);
    EXPECT_EQ(client->Cmd(std::string("PASS ") + c.Password).Code, c.Code) << c.User;
  }
  auto client = Connect();
  client->Read();
  EXPECT_EQ(client->Cmd("PASS x").Last(), "503 Login with USER first.");
  client->Cmd("USER anonymous");
  client->Cmd("PASS bad");
  // A refused anonymous password needs USER again.
  EXPECT_EQ(client->Cmd("PASS a@b").Code, 503);
  EXPECT_EQ(client->Cmd("USER").Last(), "332 Need account for login.");
}

TEST_F(PxFTPServerLogin, ThreeFailuresCloseTheConnection) {
  Server.FTPSecurityOptions().InvalidPassDelay = 10;
  Start();
  auto client = Connect();
  client->Read();
  client->Cmd(std::string("USER ") + FTPUser);
  EXPECT_EQ(client->Cmd("PASS a").Code, 530);
  EXPECT_EQ(client->Cmd("PASS b").Code, 530);
  EXPECT_EQ(client->Cmd("PASS c").Last(), "421 Service not available, closing control connection.");
  EXPECT_TRUE(client->Closed());
}

TEST_F(PxFTPServerLogin, EventAccountXAUTAndHost) {
  bool afterLogin = false;
  std::string hostSeen;
  Server.OnUserLogin = [](TPxFTPServerContext* context, const std::string& user,
                          const std::string& password, bool& ok) {
    ok = password == "pw";
    context->SetAccountNeeded(user == "acct");
  };
  Server.SetOnUserAccount([](TPxFTPServerContext*, const std::string&, const std::string&,
                             const std::string& account, bool& ok) { ok = account == "A1"; });
  Server.OnAfterUserLogin = [&afterLogin](TPxFTPServerContext*) { afterLogin = true; };
  Server.OnHostCheck = [&hostSeen](TPxFTPServerContext*, const std::string& host, bool& ok) {
    hostSeen = host;
    ok = host == "ftp.example";
  };
  Server.SetSupportXAUTH(true);
  Start(true, false);

  auto client = Connect();
  client->Read();
  EXPECT_EQ(client->Cmd("HOST [ftp.example]").Code, 220);
  EXPECT_EQ(hostSeen, "ftp.example");
  client->Cmd("USER plain");
  EXPECT_EQ(client->Cmd("PASS pw").Code, 230);
  EXPECT_TRUE(afterLogin);
  EXPECT_EQ(client->Cmd("HOST ftp.example").Last(),
            "530 Not in authorization state, already logged in.");

  auto acct = Connect();
  acct->Read();
  EXPECT_EQ(acct->Cmd("HOST other").Last(), "530 Host not found.");
  acct->Cmd("USER acct");
  EXPECT_EQ(acct->Cmd("PASS pw").Last(), "332 Need account for login.");
  EXPECT_EQ(acct->Cmd("PWD").Code, 530);
  EXPECT_EQ(acct->Cmd("ACCT wrong").Code, 530);
  EXPECT_EQ(acct->Cmd("ACCT A1").Last(), "230 User logged in, proceed.");
  EXPECT_EQ(acct->Cmd("PWD").Code, 257);

  auto xaut = Connect();
  const std::string greeting = xaut->Read().Last().substr(4);
  const std::string command = PxFTPCommon::MakeXAUTCmd(
      greeting, "plain", std::string("pw") + std::string(PxFTPCommon::PxXAUTPasswordMarker));
  EXPECT_EQ(xaut->Cmd(command).Code, 230) << command;
  auto bad = Connect();
  bad->Read();
  EXPECT_EQ(bad->Cmd("XAUT garbage").Code, 501);
  EXPECT_EQ(bad->Cmd("XAUT 2 zz").Code, 501);
}

TEST_F(PxFTPServerLogin, StopWakesASessionInThePasswordDelay) {
  Server.FTPSecurityOptions().InvalidPassDelay = 30000;
  Start();
  auto client = Connect();
  client->Read();
  client->Cmd(std::string("USER ") + FTPUser);
  client->Line().SendLine("PASS wrong");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  Server.SetActive(false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// ---- files and folders beneath the root -------------------------------------------------------

class PxFTPServerFiles : public FTPServerFixture {};

TEST_F(PxFTPServerFiles, PathCommandsWorkOnTheRootedFileSystem) {
  PxTest::WriteFile(Root + "/a.txt", "hello");
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  struct Case {
    std::string Line;
    std::string Expected;
  };
  const Case cases[] = {
      {"PWD", "257 \"/\" is working directory."},
      {"MKD docs/", "257 Requested file action okay, completed."},
      {"CWD docs/", "250 CWD Command successful."},
      {"PWD", "257 \"/docs\" is working directory."},
      {"MKD sub\\dir", "550 No such file or directory"},  // "\" is a delimiter by default
      {"MKD sub", "257 Requested file action okay, completed."},
      {"XCWD sub\\", "250 XCWD Command successful."},
      {"PWD", "257 \"/docs/sub\" is working directory."},
      {"CWD ..", "250 CWD Command successful."},
      {"CDUP", "250 \"/\" is working directory."},
      {"CWD /docs/./sub/../..", "250 CWD Command successful."},
      {"PWD", "257 \"/\" is working directory."},
      {"SIZE a.txt", "213 5"},
      {"SIZE docs", "550 Permission Denied"},
      {"SIZE missing", "550 No such file or directory"},
      {"RNTO b.txt", "503 Bad sequence of commands."},
      {"RNFR a.txt", "350 Requested file action pending further information."},
      {"RNTO docs/b.txt", "250 Requested file action okay, completed."},
      {"RNTO again.txt", "503 Bad sequence of commands."},  // an RNFR is used once
      {"MDTM 20200102030405 docs/b.txt", "253 Date/time changed okay."},
      {"MDTM docs/b.txt", "213 20200102030405"},
      {"DELE docs", "550 Operation not permitted"},
      {"RMD docs", "550 Directory not empty"},
      {"DELE docs/b.txt", "250 Requested file action okay, completed."},
      {"RMD docs/sub", "250 Requested file action okay, completed."},
      {"RMD /", "550 Permission denied"},
      {"RNFR /", "350 Requested file action pending further information."},
      {"RNTO /moved", "550 Permission denied"},
      {"XRMD docs", "250 Requested file action okay, completed."},
  };
  for (const Case& c : cases) EXPECT_EQ(client->Cmd(c.Line).Last(), c.Expected) << c.Line;
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_FALSE(Exists("docs"));
  EXPECT_TRUE(Exists("."));
}

TEST_F(PxFTPServerFiles, NamesReachTheDiskAsTheBytesSent) {
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  // Latin-1 bytes without OPTS UTF8, UTF-8 after it: each arrives unchanged.
  EXPECT_EQ(client->Cmd("MKD caf\xE9").Code, 257);
  EXPECT_EQ(client->Cmd("OPTS UTF8 ON").Code, 200);
  EXPECT_EQ(client->Cmd("MKD na\xC3\xAFve").Code, 257);
  EXPECT_EQ(client->Cmd("PWD").Code, 257);
  EXPECT_TRUE(Exists("caf\xE9"));
  EXPECT_TRUE(Exists("na\xC3\xAFve"));
}

TEST_F(PxFTPServerFiles, AnonymousUsersOnlyRead) {
  PxTest::WriteFile(Root + "/a.txt", "hello");
  Start();
  auto client = Connect();
  client->Login();
  EXPECT_EQ(client->Cmd("SIZE a.txt").Last(), "213 5");
  for (const char* line : {"MKD x", "DELE a.txt", "MDTM 20200102030405 a.txt"})
    EXPECT_EQ(client->Cmd(line).Last(), "550 Permission Denied") << line;
  client->Cmd("RNFR a.txt");
  EXPECT_EQ(client->Cmd("RNTO b.txt").Code, 550);
  EXPECT_TRUE(Exists("a.txt"));
  EXPECT_FALSE(Exists("x"));
}

TEST_F(PxFTPServerFiles, NoPathLeavesTheRoot) {
  ASSERT_EQ(::symlink(Dir.Path().c_str(), (Root + "/out").c_str()), 0);
  ASSERT_EQ(::symlink("a.txt", (Root + "/inside").c_str()), 0);
  ASSERT_EQ(::mkfifo((Root + "/fifo").c_str(), 0644), 0);
  PxTest::WriteFile(Root + "/a.txt", "hello");
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  // A link that stays inside is followed; one that leaves, and a FIFO, are refused.
  EXPECT_EQ(client->Cmd("SIZE inside").Last(), "213 5");
  for (const char* line : {"SIZE out/canary.txt", "MDTM out/canary.txt", "CWD out", "SIZE fifo",
                           "MKD out/x", "DELE out/canary.txt", "RNFR out/canary.txt"}) {
    Reply reply = client->Cmd(line);
    if (reply.Code == 350) reply = client->Cmd("RNTO stolen");
    EXPECT_GE(reply.Code, 500) << line << ": " << reply.Text();
  }
  // Every spelling of a way up stays beneath the root, whatever the command does there.
  const std::string canarySize = "213 " + std::to_string(std::string(CanaryText).size());
  const std::vector<std::string> paths = {"/../canary.txt",
                                          "../canary.txt",
                                          "..\\canary.txt",
                                          "../../etc/passwd",
                                          "../..",
                                          "..\\..",
                                          "a/../../canary.txt",
                                          "out/../canary.txt",
                                          "..\\..\\canary.txt",
                                          "/../../../canary.txt/x"};
  for (const std::string& path : paths) {
    EXPECT_NE(client->Cmd("SIZE " + path).Last(), canarySize) << path;
    for (const char* command : {"MDTM", "CWD", "MKD", "RMD", "DELE", "MDTM 20200102030405"})
      client->Cmd(std::string(command) + " " + path);
    client->Cmd("RNFR " + path);
    client->Cmd("RNTO stolen");
    client->Cmd("RNFR stolen");
    client->Cmd("RNTO " + path);
    EXPECT_EQ(client->Cmd("CWD /").Code, 250);
  }
  EXPECT_EQ(client->Cmd(std::string("SIZE a\0/../../canary.txt", 24)).Code, 501);
  // Nothing appeared outside the root.
  std::vector<std::string> outside;
  if (DIR* dir = ::opendir(Dir.Path().c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') outside.emplace_back(entry->d_name);
    ::closedir(dir);
  }
  std::sort(outside.begin(), outside.end());
  EXPECT_EQ(outside, (std::vector<std::string>{"canary.txt", "root"}));
}
