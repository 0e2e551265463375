// The FTP client against scripted servers: the command lines it sends for each setting, how it
// reads what a server answers, and what it refuses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "PxDialogPeer.h"
#include "PxFTPClientTestUtil.h"
#include "PxLoopbackPeer.h"
#include "PxTestEnv.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashCRC.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxOTPCalculator.h"
#include "core/PxExceptionCore.h"
#include "core/PxReplyRFC.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxScopeGuard.h"

using namespace Praxo;
using namespace PxTest;

namespace {

// The lines of a login with AutoLogin, without HOST: USER, PASS, FEAT (answered by the
// features given, or 500 without any), TYPE A, SYST and TYPE A again.
std::vector<DialogStep> Session(const std::vector<std::string>& features = {},
                                std::vector<DialogStep> afterFeat = {}) {
  // An empty expected line marks a step where the server speaks first, here with its greeting.
  // Callers patch steps by position: 0 is the greeting, 1 is USER and 2 is PASS, so the order here
  // must hold.
  std::vector<DialogStep> steps = {{"", "220 ready\r\n"},
                                   {"USER u", "331 password please\r\n"},
                                   {"PASS p", "230 in\r\n"}};
  // Without features the 500 makes the client go on as if nothing were supported. Otherwise the
  // reply is a multi-line one: "211-" opens it, feature lines start with a blank, and "211 " with
  // a blank after the code closes it.
  if (features.empty()) {
    steps.push_back({"FEAT", "500 no\r\n"});
  } else {
    std::string reply = "211-Features\r\n";
    for (const std::string& f : features) reply += " " + f + "\r\n";
    reply += "211 End\r\n";
    steps.push_back({"FEAT", reply});
  }
  // These are the commands a feature brings about right after FEAT, such as CLNT or OPTS UTF8 ON,
  // so they have to stand before the first TYPE A.
  for (DialogStep& step : afterFeat) steps.push_back(std::move(step));
  // Callers insert from the end: end() - 1 is the place between SYST and the last TYPE A, end() -
  // 2 the place between the first TYPE A and SYST.
  steps.push_back({"TYPE A", "200 ok\r\n"});
  steps.push_back({"SYST", "215 UNIX Type: L8\r\n"});
  steps.push_back({"TYPE A", "200 ok\r\n"});
  return steps;
}

// The list comes in by value, so its steps can be moved out without touching the caller's copy.
void Append(std::vector<DialogStep>& steps, std::vector<DialogStep> more) {
  for (DialogStep& step : more) steps.push_back(std::move(step));
}

// Points the client at the scripted server with the login that Session() expects. HOST is switched
// off because it would go out before USER, where the script has no step for it.
void Aim(TPxFTP& ftp, const DialogPeer& peer) {
  ftp.SetHost(peer.Host());
  ftp.SetPort(peer.Port());
  ftp.SetUsername("u");
  ftp.SetPassword("p");
  ftp.SetUseHOST(false);
}

// Runs the dialog with a connected client, then the action; the dialog must match.
void Play(std::vector<DialogStep> steps, const std::function<void(TPxFTP&)>& action,
          const std::function<void(TPxFTP&)>& setUp = {}) {
  // The peer exists before the client is aimed, since its port goes into the client's settings.
  DialogPeer peer(std::move(steps));
  TPxFTP ftp;
  Aim(ftp, peer);
  // Runs after Aim, so a test can replace the host or password set there, and before Connect, so
  // that handlers and options already count during login.
  if (setUp) setUp(ftp);
  ftp.Connect();
  action(ftp);
  // The session scripts end without a QUIT step, so the client leaves without sending one.
  ftp.Disconnect(false);
  // The peer's error and transcript are complete only once its thread has ended.
  peer.Join();
  EXPECT_EQ(peer.Error(), "") << ::testing::PrintToString(peer.Transcript());
}

// ---------------------------------------------------------------------------------------------
// Session

TEST(FTPClientSession, BannerWarningThenGreeting) {
  int warnings = 0;
  std::vector<DialogStep> steps = Session();
  // The greeting becomes two server-first steps: 120 goes to OnBannerWarning and the client keeps
  // waiting, then 220 lets the login start. The login script after it is unchanged.
  steps[0] = {"", "120 wait\r\n"};
  steps.insert(steps.begin() + 1, {"", "220 ready\r\n"});
  Play(steps, [&](TPxFTP& ftp) { EXPECT_EQ(ftp.SystemDesc(), "UNIX Type: L8"); },
       [&](TPxFTP& ftp) {
         ftp.OnBannerWarning = [&](TPxFTP*, const std::string& msg) {
           ++warnings;
           EXPECT_EQ(msg, "120 wait");
         };
       });
  // Exactly one call: the 220 that follows must not be reported as a warning too.
  EXPECT_EQ(warnings, 1);
}

TEST(FTPClientSession, FeaturesAreReadAndNegotiated) {
  // CLNT and OPTS UTF8 ON are expected because the server lists them. The set-up gives a client
  // version but no client name, and the CLNT line still carries the built-in name and version.
  std::vector<DialogStep> steps =
      Session({"MLST type*;size*;", "MODE Z", "UTF8", "CLNT", "SITE ZONE;CHMOD", "EPSV",
               "AUTH TLS;SSL"},
              {{"CLNT Praxo 10.6.2.0", "200 noted\r\n"}, {"OPTS UTF8 ON", "200 on\r\n"}});
  // The zone is asked for after SYST, ahead of the closing TYPE A.
  steps.insert(steps.end() - 1, {"SITE ZONE", "210 UTC-300\r\n"});
  Play(steps,
       [](TPxFTP& ftp) {
         // The feature lines keep the server's order and spelling; the leading blank and the 211
         // lines around them are gone.
         EXPECT_EQ(ftp.Capabilities().Text(),
                   "MLST type*;size*;\r\nMODE Z\r\nUTF8\r\nCLNT\r\nSITE ZONE;CHMOD\r\nEPSV\r\nAUTH TLS;SSL\r\n");
         EXPECT_TRUE(ftp.CanUseMLS());
         EXPECT_TRUE(ftp.IsCompressionSupported());
         EXPECT_TRUE(ftp.SupportsTLS());
         EXPECT_TRUE(ftp.IsSiteZONESupported());
         EXPECT_EQ(ftp.IndexOfFeatLine("EPSV"), 5);
         // The server's offset is in minutes and the client's in days: -300 minutes are -5 hours,
         // so -5/24.
         EXPECT_NEAR(ftp.TZInfo().GMTOffset(), -5.0 / 24.0, 1e-9);
         EXPECT_TRUE(ftp.TZInfo().GMTOffsetAvailable());
         // The two bytes are one character in UTF-8. They come back unchanged if the connection
         // decodes UTF-8; read as two single-byte characters they would turn into four bytes.
         EXPECT_EQ(ftp.IOHandler()->DefStringEncoding()->GetString(
                       reinterpret_cast<const std::uint8_t*>("\xC3\xA4"), 2),
                   "\xC3\xA4");
       },
       [](TPxFTP& ftp) { ftp.ClientInfo().SetClientVersion("9.9"); });
}

TEST(FTPClientSession, ZoneOffsetWithAPlusSignGoesToTheZoneReader) {
  // Here the feature is SITE ZONE by itself, and the plus sign must not stop the offset from being
  // read.
  std::vector<DialogStep> steps = Session({"SITE ZONE"});
  steps.insert(steps.end() - 1, {"SITE ZONE", "210 UTC+60\r\n"});
  Play(steps, [](TPxFTP& ftp) { EXPECT_TRUE(ftp.TZInfo().GMTOffsetAvailable()); });
}

TEST(FTPClientSession, ServerThatDropsAfterHostIsJoinedAgainWithoutHost) {
  // The first connection ends at HOST; the second goes without it.
  std::vector<std::string> seen;
  // An exception leaving the server thread would end the whole process, so it is caught there and
  // its text is checked after the join.
  std::string error;
  // A bare listening socket serves this test because the client has to come back to the same port
  // for a second connection.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one at bind; getsockname reads it back for the
  // client.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the thread and the client do, so a connection made before the first
  // accept simply waits in the queue.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::thread server([&] {
    try {
      // Round 0 answers HOST with 500 and hangs up. Round 1 plays a whole login on a new
      // connection.
      for (int round = 0; round < 2; ++round) {
        PeerConn conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        conn.Send("220 hi\r\n");
        std::string line = conn.RecvLine();
        seen.push_back(line);
        if (round == 0) {
          conn.Send("500 what\r\n");
          conn.Close();
          continue;
        }
        // The replies answer USER, FEAT, TYPE A, SYST and TYPE A in turn; 230 to USER lets the
        // login go on without PASS. The read after the last reply keeps the connection open until
        // the client leaves.
        for (const char* reply : {"230 in\r\n", "500 no\r\n", "200 ok\r\n", "215 UNIX\r\n",
                                  "200 ok\r\n"}) {
          conn.Send(reply);
          seen.push_back(conn.RecvLine());
        }
        conn.Close();
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // UseHOST is left at its default here, which is on: the first line the server sees is HOST.
  TPxFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(ntohs(address.sin_port));
  ftp.SetUsername("u");
  ftp.SetPassword("p");
  ftp.Connect();
  // Going without HOST was for that connection; the setting itself stays on.
  EXPECT_TRUE(ftp.UseHOST());
  ftp.Disconnect(false);
  // The thread writes to seen and error without a lock, so they are read after it has ended.
  server.join();
  ::close(listener);
  EXPECT_EQ(error, "");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], "HOST 127.0.0.1\r\n");
  EXPECT_EQ(seen[1], "USER u\r\n");
}

TEST(FTPClientSession, NATFastTrackAndReinitialize) {
  std::vector<DialogStep> steps = Session({"EPSV"});
  // Both inserts use end() - 2, so the second lands behind the first: TYPE A, EPSV ALL, ABOR,
  // SYST, TYPE A.
  steps.insert(steps.end() - 2, {"EPSV ALL", "229 all\r\n"});
  steps.insert(steps.end() - 2, {"ABOR", "225 nothing to abort\r\n"});
  steps.push_back({"REIN", "220 ready again\r\n"});
  Play(steps,
       [](TPxFTP& ftp) {
         EXPECT_TRUE(ftp.UsingNATFastTrack());
         EXPECT_EQ(ftp.SystemDesc(), "UNIX Type: L8");
         // REIN puts the session back to its state before login, so the client drops the user, the
         // password and the system text. Passive mode, which fast track had turned on, is off
         // again.
         ftp.ReInitialize(0);
         EXPECT_EQ(ftp.Username(), "");
         EXPECT_EQ(ftp.Password(), "");
         EXPECT_EQ(ftp.SystemDesc(), "");
         EXPECT_FALSE(ftp.Passive());
       },
       [](TPxFTP& ftp) { ftp.SetTryNATFastTrack(true); });
}

TEST(FTPClientSession, SetterRules) {
  TPxFTP ftp;
  // Fast track needs the client to open data connections with EPSV, so it turns passive mode on.
  // While it is set, extended ports may be confirmed but not refused, and passive mode can't be
  // left.
  ftp.SetTryNATFastTrack(true);
  EXPECT_TRUE(ftp.Passive());
  EXPECT_NO_THROW(ftp.SetUseExtensionDataPort(true));
  EXPECT_THROW(ftp.SetUseExtensionDataPort(false), EPxFTPMustUseExtWithNATFastTrack);
  EXPECT_THROW(ftp.SetPassive(false), EPxFTPPassiveMustBeTrueWithNATFT);
  // Without TLS, settings that depend on it are refused when they are set, not at Connect.
  EXPECT_THROW(ftp.SetUseCCC(true), EPxFTPNoCCCWOEncryption);
  EXPECT_THROW(ftp.SetDataPortProtection(TPxFTPDataPortSecurity::ftpdpsPrivate),
               EPxFTPNoDataPortProtectionWOEncryption);
  EXPECT_THROW(ftp.SetAUTHCmd(TAuthCmd::tAuthSSL), EPxFTPNoAUTHWOSSL);
  // The same settings are accepted once a TLS handler is in place and TLS is chosen, in that
  // order.
  auto tls = TestTLSHandler();
  ftp.SetIOHandler(tls.get());
  ftp.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
  ftp.SetDataPortProtection(TPxFTPDataPortSecurity::ftpdpsPrivate);
  ftp.SetUseCCC(true);
  ftp.SetAUTHCmd(TAuthCmd::tAuthTLSP);
  // Turning TLS off resets what depended on it: clear data, no CCC and the automatic AUTH word.
  // Otherwise the client would hold a combination its own setters refuse.
  ftp.SetUseTLS(TPxUseTLS::utNoTLSSupport);
  EXPECT_EQ(ftp.DataPortProtection(), TPxFTPDataPortSecurity::ftpdpsClear);
  EXPECT_FALSE(ftp.UseCCC());
  EXPECT_EQ(ftp.AUTHCmd(), TAuthCmd::tAuto);
  // PASV and PORT carry IPv4 addresses, so IPv6 turns the extended commands on and keeps them on.
  TPxFTP six;
  six.SetIPVersion(TPxIPVersion::Id_IPv6);
  EXPECT_TRUE(six.UseExtensionDataPort());
  EXPECT_THROW(six.SetUseExtensionDataPort(false), EPxFTPMustUseExtWithIPv6);
  TPxFTPClientIdentifier ident;
  // The name is trimmed, and the platform stays out until a version is there: "app" at first, then
  // "app 1.0 linux".
  ident.SetClientName(" app ");
  ident.SetPlatformDescription("linux");
  EXPECT_EQ(ident.ClntOutput(), "app");
  ident.SetClientVersion("1.0");
  EXPECT_EQ(ident.ClntOutput(), "app 1.0 linux");
}

// ---------------------------------------------------------------------------------------------
// Login

struct ProxyCase {
  // Steps holds the login lines of one convention; the greeting before them and the FEAT, TYPE and
  // SYST lines after them are the same for each case and are added in the loop.
  const char* Name;
  TPxFtpProxyType Type;
  std::string ProxyUser;
  std::string Username;
  std::vector<DialogStep> Steps;
};

// The conventions differ in where the target and the proxy login go. With "open" the proxy user is
// empty, so no proxy login comes first. With the firewall id the proxy password waits for a 332
// and goes out as ACCT. In the last case the empty user leaves nothing between the two dollar
// signs.
TEST(FTPClientLogin, EachProxyConventionSendsItsLines) {
  // The target is ftp.example.test:2121; the proxy is the scripted server.
  const std::vector<ProxyCase> cases = {
      {"user@site", TPxFtpProxyType::fpcmUserSite, "pu", "u",
       {{"USER pu", "331 pw\r\n"}, {"PASS pp", "230 proxy ok\r\n"},
        {"USER u@ftp.example.test:2121", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}}},
      {"site", TPxFtpProxyType::fpcmSite, "pu", "u",
       {{"USER pu", "331 pw\r\n"}, {"PASS pp", "230 proxy ok\r\n"},
        {"SITE ftp.example.test:2121", "220 connected\r\n"}, {"USER u", "331 pw\r\n"},
        {"PASS p", "230 in\r\n"}}},
      {"open", TPxFtpProxyType::fpcmOpen, "", "u",
       {{"OPEN ftp.example.test:2121", "220 connected\r\n"}, {"USER u", "331 pw\r\n"},
        {"PASS p", "230 in\r\n"}}},
      {"user@proxyuser@site", TPxFtpProxyType::fpcmUserPass, "pu", "u",
       {{"USER u@pu@ftp.example.test:2121", "331 pw\r\n"}, {"PASS p@pp", "230 in\r\n"}}},
      {"firewall id", TPxFtpProxyType::fpcmUserHostFireWallID, "pu", "u",
       {{"USER u@ftp.example.test:2121 pu", "331 pw\r\n"}, {"PASS p", "332 account\r\n"},
        {"ACCT pp", "230 in\r\n"}}},
      {"Novell BorderManager, no user", TPxFtpProxyType::fpcmNovellBorder, "pu", "",
       {{"USER pu$$ftp.example.test:2121", "331 pw\r\n"}, {"PASS pp$p", "230 in\r\n"}}},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The greeting comes from the proxy. After the login the session runs on as it would with a
    // direct server.
    std::vector<DialogStep> steps = {{"", "220 proxy\r\n"}};
    Append(steps, c.Steps);
    Append(steps, {{"FEAT", "500 no\r\n"}, {"TYPE A", "200 ok\r\n"}, {"SYST", "215 UNIX\r\n"},
                   {"TYPE A", "200 ok\r\n"}});
    DialogPeer peer(steps);
    TPxFTP ftp;
    // Host and Port name the target, which the client just passes on in its login lines. The
    // connection itself goes to the address in ProxySettings.
    ftp.SetHost("ftp.example.test");
    ftp.SetPort(2121);
    ftp.SetUsername(c.Username);
    ftp.SetPassword("p");
    ftp.SetUseHOST(false);
    ftp.ProxySettings().SetProxyType(c.Type);
    ftp.ProxySettings().SetHost(peer.Host());
    ftp.ProxySettings().SetPort(peer.Port());
    ftp.ProxySettings().SetUserName(c.ProxyUser);
    ftp.ProxySettings().SetPassword("pp");
    ftp.Connect();
    // Connecting through the proxy must not leave the proxy's address in the client's own
    // settings.
    EXPECT_EQ(ftp.Host(), "ftp.example.test");
    EXPECT_EQ(ftp.Port(), 2121);
    ftp.Disconnect(false);
    peer.Join();
    EXPECT_EQ(peer.Error(), "") << ::testing::PrintToString(peer.Transcript());
  }
}

TEST(FTPClientLogin, ProxyConventionsWithoutALogin) {
  TPxFTP ftp;
  // The script holds a greeting and nothing else, since Connect has to fail before a login: the
  // custom type needs a handler, and none is set.
  DialogPeer peer(std::vector<DialogStep>{{"", "220 proxy\r\n"}});
  Aim(ftp, peer);
  ftp.ProxySettings().SetProxyType(TPxFtpProxyType::fpcmCustomProxy);
  EXPECT_THROW(ftp.Connect(), EPxFTPOnCustomFTPProxyRequired);
  peer.Join();
  // An FTP greeting is no answer an HTTP proxy would give, so this type fails with the proxy
  // error.
  DialogPeer http(std::vector<DialogStep>{{"", "220 proxy\r\n"}});
  TPxFTP viaHttp;
  Aim(viaHttp, http);
  viaHttp.ProxySettings().SetProxyType(TPxFtpProxyType::fpcmHttpProxyWithFtp);
  EXPECT_THROW(viaHttp.Connect(), EPxSocksServerCommandError);
  http.Join();
}

TEST(FTPClientLogin, OneTimePasswordChallengeIsAnswered) {
  const std::string phrase = "This is a test.";
  std::string words;
  // The expected words come from the same challenge text that the server sends below. The
  // assertion stops the test here, as a script without the words would check nothing.
  ASSERT_TRUE(TPxOTPCalculator::GenerateSixWordKey("otp-md5 499 ke1234 ext", phrase, words));
  std::vector<DialogStep> steps = Session();
  // The challenge takes the place of the usual 331 text, and PASS must then carry the six words
  // instead of the phrase itself.
  steps[1] = {"USER u", "331 otp-md5 499 ke1234 ext\r\n"};
  steps[2] = {"PASS " + words, "230 in\r\n"};
  Play(steps, [](TPxFTP&) {}, [&](TPxFTP& ftp) { ftp.SetPassword(phrase); });
}

TEST(FTPClientLogin, AccountIsSentOnlyWhenOneIsThere) {
  // The script stops at 332. With no account and no handler the client has nothing to send, so the
  // 332 reply itself becomes the error.
  std::vector<DialogStep> needs = {{"", "220 ready\r\n"},
                                   {"USER u", "331 pw\r\n"},
                                   {"PASS p", "332 Need account\r\n"}};
  {
    DialogPeer peer(needs);
    TPxFTP ftp;
    Aim(ftp, peer);
    // Caught by hand because the reply code inside the exception is checked, which EXPECT_THROW
    // can't do.
    try {
      ftp.Connect();
      ADD_FAILURE() << "no error";
    } catch (const EPxReplyRFCError& error) {
      EXPECT_EQ(error.ErrorCode(), 332);
    }
    peer.Join();
  }
  std::vector<DialogStep> steps = Session();
  steps[2] = {"PASS p", "332 Need account\r\n"};
  // ACCT goes in at index 3, between PASS and FEAT; its 230 completes the login.
  steps.insert(steps.begin() + 3, {"ACCT acc", "230 in\r\n"});
  Play(steps, [](TPxFTP&) {}, [](TPxFTP& ftp) {
    ftp.OnNeedAccount = [](TPxFTP*, std::string& account) { account = "acc"; };
  });
}

TEST(FTPClientLogin, XAUTIsUsedUnlessFIPSModeForbidsIt) {
  const std::string greeting = "220 host X2 WS_FTP Server Compatible(12345) ready\r\n";
  for (bool fips : {false, true}) {
    SCOPED_TRACE(fips ? "FIPS" : "no FIPS");
    // The FIPS query is a global function pointer. The guard puts it back however the loop body is
    // left, or later tests would run in FIPS mode.
    const auto saved = PxFIPS::GetFIPSMode;
    if (fips) PxFIPS::GetFIPSMode = [] { return true; };
    TPxScopeGuard restore([&] { PxFIPS::GetFIPSMode = saved; });
    std::vector<DialogStep> steps = Session();
    steps[0] = {"", greeting};
    // Without FIPS one XAUT line replaces USER and PASS: steps 1 and 2 go out and XAUT comes in at
    // 1. With FIPS the same greeting must lead to the ordinary login.
    if (!fips) {
      steps.erase(steps.begin() + 1, steps.begin() + 3);
      steps.insert(steps.begin() + 1, {"XAUT 2 *", "230 in\r\n"});
    }
    Play(steps, [](TPxFTP&) {});
  }
}

struct AuthCase {
  // Steps holds the AUTH lines between greeting and login; Refused says that Connect has to throw.
  const char* Name;
  std::vector<DialogStep> Steps;
  bool Refused;
};

TEST(FTPClientLogin, AuthWalkStopsAtTheFirstRefusalThatIsNotPermanent) {
  // The words are tried in the order TLS, SSL, TLS-C, TLS-P. A reply in the 500s moves on to the
  // next word, while 431, a temporary refusal, ends the attempt.
  const std::vector<AuthCase> cases = {
      {"every word refused permanently: explicit TLS goes on in the clear",
       {{"AUTH TLS", "504 no\r\n"}, {"AUTH SSL", "504 no\r\n"}, {"AUTH TLS-C", "500 no\r\n"},
        {"AUTH TLS-P", "502 no\r\n"}},
       false},
      {"431 stops at once", {{"AUTH TLS", "431 later\r\n"}}, true},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<DialogStep> steps = {{"", "220 ready\r\n"}};
    Append(steps, c.Steps);
    if (!c.Refused) {
      std::vector<DialogStep> rest = Session();
      // The first step of the session is skipped because the greeting is already in the script,
      // ahead of the AUTH lines.
      steps.insert(steps.end(), rest.begin() + 1, rest.end());
    } else {
      // After the refusal the client takes its leave with QUIT before the exception reaches the
      // caller.
      steps.push_back({"QUIT", "221 bye\r\n"});
    }
    DialogPeer peer(steps);
    // Declared before the client, so the handler outlives the client that uses it.
    auto tls = TestTLSHandler();
    TPxFTP ftp;
    ftp.SetIOHandler(tls.get());
    ftp.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
    Aim(ftp, peer);
    if (c.Refused) {
      EXPECT_THROW(ftp.Connect(), EPxTLSClientTLSNegCmdFailed);
    } else {
      ftp.Connect();
      // Explicit TLS is a wish, not a demand: with all four words refused the login completes on
      // the plain connection.
      EXPECT_FALSE(ftp.UsingSFTP());
      ftp.Disconnect(false);
    }
    peer.Join();
    EXPECT_EQ(peer.Error(), "") << ::testing::PrintToString(peer.Transcript());
  }
}

TEST(FTPClientLogin, BytesAfterTheAuthReplyAreNeverTakenIntoTLS) {
  // The second line arrives in the clear together with the 234. Kept in the read buffer, it could
  // later pass for a reply received under TLS, so the client gives up before the handshake.
  DialogPeer peer({{"", "220 ready\r\n"}, {"AUTH TLS", "234 go\r\n230 injected\r\n"}});
  auto tls = TestTLSHandler();
  TPxFTP ftp;
  ftp.SetIOHandler(tls.get());
  ftp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
  ftp.SetAUTHCmd(TAuthCmd::tAuthTLS);
  Aim(ftp, peer);
  EXPECT_THROW(ftp.Connect(), EPxTLSClientTLSHandShakeFailed);
  EXPECT_FALSE(ftp.Connected());
  peer.Join();
}

// ---------------------------------------------------------------------------------------------
// Replies and arguments

TEST(FTPClientReplies, A421EndsTheSessionUnlessAccepted) {
  std::vector<DialogStep> steps = Session();
  // Code 421 says that the server is closing, so it gets its own exception and the client drops
  // its side. Play then calls Disconnect on a client that is already closed.
  Append(steps, {{"NOOP", "421 closing\r\n"}});
  Play(steps, [](TPxFTP& ftp) {
    EXPECT_THROW(ftp.Noop(), EPxFTPServiceNotAvailable);
    EXPECT_FALSE(ftp.Connected());
  });
}

TEST(FTPClientReplies, OverlongRepliesEndTheConnection) {
  // The reply opens with "211-" and has no closing "211 " line, so a client without limits would
  // read on. It has 201 lines and 2101 bytes, beyond both limits set below.
  std::string endless = "211-start\r\n";
  for (int i = 0; i < 200; ++i) endless += " line " + std::to_string(i) + "\r\n";
  // The first pass limits the lines to 50; zero stands for the second pass, which limits the size
  // to 1000 bytes.
  for (int lines : {50, 0}) {
    SCOPED_TRACE(lines);
    std::vector<DialogStep> steps = Session();
    steps.push_back({"STAT", endless});
    DialogPeer peer(steps);
    TPxFTP ftp;
    Aim(ftp, peer);
    if (lines) ftp.SetMaxReplyLines(lines);
    else ftp.SetMaxReplySize(1000);
    ftp.Connect();
    TStringList status;
    // The rest of the reply may still be on its way and would be taken for the answer to the next
    // command, so the connection is closed along with the error.
    EXPECT_THROW(ftp.Status(status), EPxFTPReplyTooLarge);
    EXPECT_FALSE(ftp.Connected());
    peer.Join();
  }
}

TEST(FTPClientReplies, LineBreaksAndNulInArgumentsAreRefusedBeforeSending) {
  std::vector<DialogStep> steps = Session();
  // This is the one step after login. Had one of the refused calls sent even a part of its line,
  // the script would no longer match at NOOP.
  steps.push_back({"NOOP", "200 still in step\r\n"});
  Play(steps, [](TPxFTP& ftp) {
    // The length is given because a string built from the bare literal would end at the NUL.
    const std::string nul("a\0b", 3);
    EXPECT_THROW(ftp.Quote("NOOP\r\nDELE x"), EPxFTPArgumentError);
    EXPECT_THROW(ftp.Site("CHMOD 777 x\nDELE y"), EPxFTPArgumentError);
    EXPECT_THROW(ftp.ChangeDir(nul), EPxFTPArgumentError);
    EXPECT_THROW(ftp.Rename("a", "b\rc"), EPxFTPArgumentError);
    EXPECT_THROW(ftp.Delete("x\ny"), EPxFTPArgumentError);
    TMemoryStream stream;
    // Transfers and listings must refuse the name before they send a command for the data channel;
    // the script has no PASV or PORT step.
    EXPECT_THROW(ftp.Get("f\r\nDELE g", stream), EPxFTPArgumentError);
    EXPECT_THROW(ftp.Put(stream, "f\nx"), EPxFTPArgumentError);
    EXPECT_THROW(ftp.List(nullptr, "x\ny", true), EPxFTPArgumentError);
    ftp.Noop();
  });
  // The login data is checked as well. The expected error is the one about the argument, not one
  // about connecting to port 1.
  TPxFTP ftp;
  ftp.SetHost("127.0.0.1");
  ftp.SetPort(1);
  ftp.SetUsername("u\r\nDELE x");
  EXPECT_THROW(ftp.Connect(), EPxFTPArgumentError);
  ftp.SetUsername("u");
  ftp.SetPassword(std::string("p\0q", 3));
  EXPECT_THROW(ftp.Connect(), EPxFTPArgumentError);
}

// ---------------------------------------------------------------------------------------------
// File commands

TEST(FTPClientCommands, SizeDateAndDirectory) {
  std::vector<DialogStep> steps = Session();
  Append(steps, {{"TYPE I", "200 ok\r\n"},
                 {"SIZE a", "213 1048576\r\n"},
                 {"TYPE A", "200 ok\r\n"},
                 {"TYPE I", "200 ok\r\n"},
                 {"SIZE b", "550 not a plain file\r\n"},
                 {"TYPE A", "200 ok\r\n"},
                 {"MDTM a", "213 20240315143000\r\n"},
                 {"MDTM b", "550 no\r\n"},
                 {"PWD", "257 \"/home/user\" is current directory\r\n"},
                 {"PWD", "257 \"/say \"\"hi\"\"\" is current\r\n"},
                 {"MKD d", "257 made\r\n"},
                 {"RNFR a", "350 go on\r\n"},
                 {"RNTO c", "250 done\r\n"},
                 {"HELP", "214-Commands\r\n USER PASS\r\n214 End\r\n"},
                 {"CDUP", "200 up\r\n"}});
  Play(steps, [](TPxFTP& ftp) {
    EXPECT_EQ(ftp.Size("a"), 1048576);
    // A refused SIZE gives -1, which no real size can be; a refused MDTM further down gives a date
    // of 0.0. Neither throws.
    EXPECT_EQ(ftp.Size("b"), -1);
    EXPECT_EQ(ftp.FileDate("a", true), EncodeDate(2024, 3, 15) + EncodeTime(14, 30, 0, 0));
    EXPECT_EQ(ftp.FileDate("b", true), 0.0);
    EXPECT_EQ(ftp.RetrieveCurrentDir(), "/home/user");
    // Inside the quoted path a doubled quote stands for one quote and doesn't end the path.
    EXPECT_EQ(ftp.RetrieveCurrentDir(), "/say \"hi\"");
    ftp.MakeDir("d");
    ftp.Rename("a", "c");
    TStringList help;
    ftp.Help(help);
    // The reply codes and the leading blank are stripped, but the text of the closing line stays.
    EXPECT_EQ(help.Text(), "Commands\r\nUSER PASS\r\nEnd\r\n");
    ftp.ChangeDirUp();
  });
}

TEST(FTPClientCommands, ModificationTimeDialects) {
  ScopedTimeZone zone("CET-1");  // one hour east of UTC, no summer time
  // 14:30 in this zone is 13:30 in UTC, so the hour in the command line shows which of the two was
  // sent.
  const TDateTime local = EncodeDate(2024, 1, 15) + EncodeTime(14, 30, 0, 0);
  struct Case {
    const char* Name;
    std::vector<std::string> Features;
    std::string Greeting;
    std::string Line;
  };
  // The server's feature text picks the form. MFMT and the ";" form carry UTC, 133000. The form
  // with a blank carries local time with its offset in minutes, 143000+60. Without either feature,
  // local time goes out bare.
  const std::vector<Case> cases = {
      {"MFMT", {"MFMT"}, "220 ready", "MFMT 20240115133000 f"},
      {"MDTM with ;", {"MDTM YYYYMMDDHHMMSS[+-TZ];filename"}, "220 ready", "MDTM 20240115133000 f"},
      {"MDTM with a blank", {"MDTM YYYYMMDDHHMMSS[+-TZ] filename"}, "220 ready",
       "MDTM 20240115143000+60 f"},
      {"plain MDTM", {"SIZE"}, "220 ready", "MDTM 20240115143000 f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<DialogStep> steps = Session(c.Features);
    steps[0] = {"", c.Greeting + "\r\n"};
    steps.push_back({c.Line, "213 ok\r\n"});
    Play(steps, [&](TPxFTP& ftp) { ftp.SetModTime("f", local); });
  }
}

TEST(FTPClientCommands, ChecksumsOfRemoteFiles) {
  TMemoryStream local;
  Fill(local, RandomBytes(100, 5));
  TPxHashCRC32 crc;
  // Offset 10 and length 20 cover bytes 10 to 29. The server is scripted to answer with the same
  // digest.
  const std::string rangeCrc = crc.HashStreamAsHex(local, 10, 20);
  TPxHashMessageDigest5 md5;
  const std::string rangeMd5 = md5.HashStreamAsHex(local, 10, 20);
  {
    std::vector<DialogStep> steps = Session({"XCRC"});
    // CRC puts the name in quotes, VerifyFile sends it bare. The range ends at 30, which is 10 +
    // 20, one past the last byte. The all-zero answer for g stands for a file that differs.
    Append(steps, {{"XCRC \"a b.txt\"", "250 1A2B3C4D\r\n"},
                   {"XCRC \"f\" 10", "250 1A2B3C4D\r\n"},
                   {"XCRC f 10 30", "250 " + rangeCrc + "\r\n"},
                   {"XCRC g 10 30", "250 00000000\r\n"}});
    Play(steps, [&](TPxFTP& ftp) {
      // The hex digits are read as a number: 1A2B3C4D is 439041101.
      EXPECT_EQ(ftp.CRC("a b.txt"), 439041101);
      EXPECT_EQ(ftp.CRC("f", 10), 439041101);
      EXPECT_TRUE(ftp.VerifyFile(local, "f", 10, 20));
      EXPECT_FALSE(ftp.VerifyFile(local, "g", 10, 20));
      TStringList none;
      ftp.CombineFiles("t", none);  // nothing is sent
    });
  }
  {
    // With the ";start;end" form the end is the last byte's position; the digest is the last
    // word of the last line.
    std::vector<DialogStep> steps = Session({"XMD5 filename;start;end"});
    // The digest comes in lower case, so the comparison must not depend on the case of the hex
    // digits.
    steps.push_back(
        {"XMD5 f 10 29", "250-Computing MD5 digest\r\n250 " + LowerCase(rangeMd5) + "\r\n"});
    Play(steps, [&](TPxFTP& ftp) { EXPECT_TRUE(ftp.VerifyFile(local, "f", 10, 20)); });
  }
}

// ---------------------------------------------------------------------------------------------
// Data channel replies

TEST(FTPClientDataChannel, ExtendedPassiveReplies) {
  // The parser is called directly, but on a live session: an empty address field is filled from
  // the control connection.
  Play(Session(), [](TPxFTP& ftp) {
    std::string ip;
    std::uint16_t port = 0;
    ftp.ParseEPSV("Entering Extended Passive Mode (|||6446|)", ip, port);
    EXPECT_EQ(ip, "127.0.0.1");  // the control connection's peer, not a lookup of Host
    EXPECT_EQ(port, 6446);
    ftp.ParseEPSV("Entering Extended Passive Mode (|1|192.0.2.9|6446|)", ip, port);
    EXPECT_EQ(ip, "192.0.2.9");
    // A port has to be a number from 1 to 65535. Cut to 16 bits, 70000 would quietly become 4464.
    for (const char* bad : {"(|||0|)", "(|||70000|)", "(|||x|)", "no parentheses"})
      EXPECT_THROW(ftp.ParseEPSV(bad, ip, port), EPxFTPServerSentInvalidPort) << bad;
  }, [](TPxFTP& ftp) { ftp.SetHost("localhost"); });
}

TEST(FTPClientDataChannel, PassiveReplyAddresses) {
  // Peer is the address at the far end of the control connection, Address the one the data
  // connection should go to.
  struct Case {
    const char* Line;
    const char* Peer;
    const char* Address;
    std::uint16_t Port;
  };
  // The port is the fifth number times 256 plus the sixth: 19 * 256 + 136 = 5000. A private
  // address from a public peer is useless to the client, so the peer's own replaces it. The
  // private 172 block runs from 172.16 to 172.31: 172.20 is replaced, while 172.32 and 172.2 are
  // kept.
  const Case cases[] = {
      {"Entering Passive Mode (192,168,1,5,19,136).", "203.0.113.7", "203.0.113.7", 5000},
      {"Entering Passive Mode (192,168,1,5,19,136).", "10.0.0.9", "192.168.1.5", 5000},
      {"Entering Passive Mode 10,0,0,1,4,1", "203.0.113.7", "203.0.113.7", 1025},
      {"Entering Passive Mode (172,20,4,4,0,21)", "203.0.113.7", "203.0.113.7", 21},
      {"Entering Passive Mode (172,32,4,4,0,21)", "203.0.113.7", "172.32.4.4", 21},
      {"Entering Passive Mode (172,2,4,4,0,21)", "203.0.113.7", "172.2.4.4", 21},
      // This machine's own addresses only from a server on this machine.
      {"Entering Passive Mode (127,0,0,1,0,21)", "10.0.0.9", "10.0.0.9", 21},
      {"Entering Passive Mode (0,0,0,0,0,21)", "10.0.0.9", "10.0.0.9", 21},
      {"Entering Passive Mode (127,0,0,1,0,21)", "127.0.0.1", "127.0.0.1", 21},
      {"Entering Passive Mode (198,51,100,1,0,21)", "::1", "198.51.100.1", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Line) + " from " + c.Peer);
    std::string ip;
    std::uint16_t port = 0;
    // Parsing yields what the server announced; the second call decides whether to use it or the
    // peer's address.
    PxFTP::ParsePassiveReply(c.Line, ip, port);
    EXPECT_EQ(PxFTP::PassiveDataAddress(ip, c.Peer), c.Address);
    EXPECT_EQ(port, c.Port);
  }
  std::string ip;
  std::uint16_t port = 0;
  // Text that isn't a number fails in the conversion. Numbers outside a byte, such as -1, get the
  // invalid-port error instead.
  EXPECT_THROW(PxFTP::ParsePassiveReply("(127,0,0,1,x,1)", ip, port), EConvertError);
  // A port field beyond a byte (found by the fuzz target: it overflowed the port).
  EXPECT_THROW(PxFTP::ParsePassiveReply("(127,0,0,1,199923692,1)", ip, port),
               EPxFTPServerSentInvalidPort);
  EXPECT_THROW(PxFTP::ParsePassiveReply("(127,0,0,1,-1,1)", ip, port),
               EPxFTPServerSentInvalidPort);
}

TEST(FTPClientDataChannel, PassiveAndPortLines) {
  std::vector<DialogStep> steps = Session({"EPSV", "EPRT"});
  // The first three PASV replies are written with and without parentheses and with a loopback
  // address. The EPSV and EPRT steps are refused, and the older command follows at once.
  Append(steps, {{"PASV", "227 Entering Passive Mode (192,168,1,5,19,136).\r\n"},
                 {"PASV", "227 Entering Passive Mode 10,0,0,1,4,1\r\n"},
                 {"PASV", "227 Entering Passive Mode (127,0,0,1,4,1)\r\n"},
                 {"EPSV", "500 what\r\n"},
                 {"PASV", "227 ok (127,0,0,1,0,21)\r\n"},
                 {"PORT 198,51,100,4,78,33", "200 ok\r\n"},
                 {"EPRT |1|198.51.100.4|20001|", "500 no\r\n"},
                 {"PORT 198,51,100,4,78,33", "200 ok\r\n"}});
  Play(steps, [](TPxFTP& ftp) {
    std::string ip;
    std::uint16_t port = 0;
    // The control connection runs over loopback: private addresses stay.
    ftp.SendPassive(ip, port);
    EXPECT_EQ(ip, "192.168.1.5");
    EXPECT_EQ(port, 5000);
    ftp.SendPassive(ip, port);
    EXPECT_EQ(ip, "10.0.0.1");
    EXPECT_EQ(port, 1025);
    ftp.SendPassive(ip, port);
    EXPECT_EQ(ip, "127.0.0.1");
    // After the 500 to EPSV the client asks again with PASV and stops using extended ports, while
    // the caller just gets the port: 0 * 256 + 21.
    ftp.SendEPassive(ip, port);
    EXPECT_EQ(port, 21);
    EXPECT_FALSE(ftp.UsingExtDataPort());
    // Port 20001 is split into two bytes: 78 * 256 + 33. The EPRT line that follows has it whole,
    // with 1 for IPv4.
    ftp.SendPort("198.51.100.4", 20001);
    ftp.SendEPort("198.51.100.4", 20001, TPxIPVersion::Id_IPv4);
  }, [](TPxFTP& ftp) { ftp.SetUseExtensionDataPort(true); });
}

}  // namespace
