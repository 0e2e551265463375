// The DICT client against dictd (databases made with dictfmt, one restricted to a user) and
// scripted peers, the parameter forms, and the DICT server with the dict client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/services/PxDICT.h"
#include "Protocols/services/PxDICTServer.h"
#include "PxDialogPeer.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "core/PxContext.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"

using namespace Praxo;

namespace {

// dictd on a free loopback port with three dictfmt databases: "words" and "second" open to all,
// "private" only for alice (password "opensesame").
class DictdPeer {
 public:
  // Writes the databases and the configuration first, then starts dictd and returns only once a
  // client can connect. A failing dictfmt or a server that does not come up throws, so no test
  // runs against a half-made peer.
  DictdPeer() {
    ::chmod(FDir.Path().c_str(), 0755);  // dictd reads its files as its own user
    // In this dictfmt format a line of underscores and an empty line come before each headword,
    // and the text up to the next such line is its definition. "ice" is in both open databases, so
    // a test can tell a search of all databases from one that stops at the first.
    Make("words", "Test Words",
         "_____\n\nice cream\nA frozen dessert of cream and sugar.\n  Second line.\n"
         "_____\n\nice\nFrozen water.\n_____\n\nhello\nA greeting.\n");
    Make("second", "Second Base", "_____\n\nice\nCold stuff in the second base.\n"
                                  "_____\n\nhelm\nA steering wheel.\n");
    Make("private", "Restricted", "_____\n\nsecret\nOnly for alice.\n");
    FPort = PxTest::FreeLoopbackPort(SOCK_STREAM);
    std::string conf = "global {\n  listen_to 127.0.0.1\n  port " + std::to_string(FPort) +
                       "\n  pid_file " + FDir.File("pid") + "\n}\naccess { allow * }\n";
    // The order here is the order in which dictd searches and lists the databases; the tests
    // expect "words" before "second".
    for (const char* db : {"words", "second"})
      conf += Database(db, "");
    // The access rule hides this database from clients that have not authenticated as alice, which
    // lets the tests see from the database list whether AUTH took effect.
    conf += Database("private", " access { user alice }");
    conf += "user alice \"opensesame\"\n";
    PxTest::WriteFile(FDir.File("dictd.conf"), conf);
    // With nodetach dictd stays in the foreground, so the process held here is the server itself
    // and not a parent that has already exited.
    FProcess = std::make_unique<PxTest::BackgroundProcess>(
        std::vector<std::string>{"dictd", "-d", "nodetach", "-L", "/dev/null", "-c", FDir.File("dictd.conf")});
    // A refused connection raises while dictd is still starting; the catch turns that into another
    // try until WaitUntil gives up.
    const bool up = PxTest::WaitUntil([this] {
      TPxTCPClient probe;
      probe.SetHost("127.0.0.1");
      probe.SetPort(FPort);
      try {
        probe.Connect();
        probe.Disconnect(false);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    });
    if (!up) throw std::runtime_error("dictd did not start");
  }

  std::uint16_t Port() const { return FPort; }

 private:
  // Feeds the source to dictfmt on its standard input. dictfmt writes name.dict and name.index
  // into the folder, the two files that Database names in the configuration.
  void Make(const std::string& name, const std::string& title, const std::string& source) {
    PxTest::ProcessResult made = PxTest::RunProcess(
        {"dictfmt", "-c5", "-s", title, "--utf8", "--allchars", "--quiet", FDir.File(name)},
        source);
    if (made.ExitCode != 0) throw std::runtime_error("dictfmt failed: " + made.Err);
  }
  std::string Database(const std::string& name, const std::string& extra) const {
    return "database " + name + " { data \"" + FDir.File(name + ".dict") + "\" index \"" +
           FDir.File(name + ".index") + "\"" + extra + " }\n";
  }

  // Declared before FProcess and so destroyed after it: the process object goes while the folder
  // with its files still exists.
  PxTest::TempDir FDir;
  std::uint16_t FPort = 0;
  std::unique_ptr<PxTest::BackgroundProcess> FProcess;
};

class DICTDictd : public ::testing::Test {
 protected:
  // One server serves the whole suite. The tests only query it, so they do not depend on each
  // other's order.
  static void SetUpTestSuite() { FPeer = new DictdPeer; }
  static void TearDownTestSuite() {
    delete FPeer;
    FPeer = nullptr;
  }
  void Aim(TPxDICT& dict) {
    dict.SetHost("127.0.0.1");
    dict.SetPort(FPeer->Port());
    // Ten seconds, so that a server that stays silent fails the test instead of hanging it.
    dict.SetReadTimeout(10000);
  }
  static std::vector<std::string> Names(const TPxDBList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Items(i)->Name());
    return out;
  }
  static DictdPeer* FPeer;
};

DictdPeer* DICTDictd::FPeer = nullptr;

TEST_F(DICTDictd, ReadsTheBannerDefinesMatchesAndShows) {
  TPxDICT dict;
  Aim(dict);
  dict.Connect();
  EXPECT_NE(dict.Server().find("dictd"), std::string::npos) << dict.Server();
  EXPECT_TRUE(dict.IsCapaSupported("AUTH"));
  EXPECT_TRUE(dict.IsCapaSupported("mime"));
  // The identifier keeps its angle brackets, because they are part of the text that the AUTH
  // digest is computed over.
  EXPECT_EQ(dict.MsgId().front(), '<');
  EXPECT_NE(dict.MsgId().find('@'), std::string::npos);

  // A word with a blank goes out quoted (dictd refuses it bare with 501).
  TPxDefinitions definitions;
  // The last argument chooses between all databases (true) and the first one with a match (false).
  dict.Define("ice cream", definitions, false);
  ASSERT_EQ(definitions.Count(), 1);
  EXPECT_EQ(definitions.Items(0)->Word(), "ice cream");
  EXPECT_EQ(definitions.Items(0)->DB().Name(), "words");
  EXPECT_EQ(definitions.Items(0)->DB().Desc(), "Test Words");
  // Line breaks come back as CRLF, the blanks that begin a line are kept, and the "." that ends
  // the block is not part of the text.
  EXPECT_EQ(definitions.Items(0)->Definition().Text(),
            "ice cream\r\nA frozen dessert of cream and sugar.\r\n  Second line.\r\n");

  dict.Define("ice", definitions, true);  // 150, two 151 blocks, 250
  // The list still held one definition from the call before: two and not three shows that Define
  // replaces the contents.
  ASSERT_EQ(definitions.Count(), 2);
  EXPECT_EQ(definitions.Items(0)->DB().Name(), "words");
  EXPECT_EQ(definitions.Items(1)->DB().Name(), "second");
  EXPECT_EQ(definitions.Items(1)->Definition()[1], "Cold stuff in the second base.");

  dict.Define("nosuchword", definitions, true);  // 552: empty, no exception
  EXPECT_EQ(definitions.Count(), 0);
  EXPECT_EQ(dict.LastCmdResult().NumericCode(), 552);

  TPxMatchList matches;
  dict.Match("he", "prefix", matches, true);
  ASSERT_EQ(matches.Count(), 2);
  EXPECT_EQ(matches.Items(0)->DB(), "words");
  EXPECT_EQ(matches.Items(0)->Word(), "hello");
  EXPECT_EQ(matches.Items(1)->Word(), "helm");
  dict.Match("ice", matches, false);  // the default strategy, the first database only
  ASSERT_GE(matches.Count(), 1);
  EXPECT_EQ(matches.Items(0)->DB(), "words");

  TPxDBList databases;
  dict.GetDBList(databases);
  // "private" is missing because this client gave no user name.
  EXPECT_EQ(Names(databases), (std::vector<std::string>{"words", "second"}));
  EXPECT_EQ(databases.Items(1)->Desc(), "Second Base");
  TPxStrategyList strategies;
  dict.GetStrategyList(strategies);
  EXPECT_GE(strategies.Count(), 10);
  EXPECT_EQ(strategies.Items(0)->Name(), "exact");
  EXPECT_EQ(strategies.Items(0)->Desc(), "Match headwords exactly");
  TStringList info;
  dict.GetDictInfo("words", info);
  EXPECT_GT(info.Count(), 0);
  dict.GetSvrInfo(info);
  EXPECT_GT(info.Count(), 0);
  // info still holds the server's text from the call before, so a count of 0 shows that a refused
  // request clears the list.
  dict.GetDictInfo("nosuchdb", info);  // refused: empty, no exception
  EXPECT_EQ(info.Count(), 0);
  dict.Disconnect();
  // The 221 to QUIT stays readable after the connection has gone.
  EXPECT_EQ(dict.LastCmdResult().NumericCode(), 221);
}

TEST_F(DICTDictd, AsksForMIMEHeadersWhenTold) {
  TPxDICT dict;
  Aim(dict);
  // Must be set before Connect, which sends the request for MIME headers itself; the 250 checked
  // below is the answer to it.
  dict.SetTryMIME(true);
  dict.Connect();
  EXPECT_EQ(dict.LastCmdResult().NumericCode(), 250);
  EXPECT_NE(dict.LastCmdResult().Text().Text().find("MIME"), std::string::npos);
  TPxDefinitions definitions;
  dict.Define("hello", "words", definitions);
  ASSERT_EQ(definitions.Count(), 1);
  EXPECT_EQ(definitions.Items(0)->Definition()[0], "");  // the (empty) MIME header ends first
}

TEST_F(DICTDictd, AuthenticatesWithTheMD5DigestUnlessFIPSForbidsIt) {
  TPxDBList databases;
  {
    TPxDICT dict;
    Aim(dict);
    dict.SetUsername("alice");
    dict.SetPassword("opensesame");
    dict.Connect();
    // AUTH is the last command Connect sends, so its 230 is still the last result here.
    EXPECT_EQ(dict.LastCmdResult().NumericCode(), 230);
    dict.GetDBList(databases);
    EXPECT_EQ(Names(databases), (std::vector<std::string>{"words", "second", "private"}));
  }
  {
    TPxDICT dict;
    Aim(dict);
    dict.SetUsername("alice");
    dict.SetPassword("wrong");
    try {
      dict.Connect();
      FAIL() << "a wrong secret connected";
    } catch (const EPxReplyRFCError& error) {
      EXPECT_EQ(error.ErrorCode(), 531);
    }
    // A refused AUTH does not leave an open, unauthenticated connection behind: Connect raises
    // with the server's 531 and closes.
    EXPECT_FALSE(dict.Connected());
  }
  {
    // GetFIPSMode is a hook shared by the whole program. It is put back on both ways out of
    // Connect, or the tests that run later would see FIPS mode switched on.
    const PxFIPS::TGetFIPSMode saved = PxFIPS::GetFIPSMode;
    PxFIPS::GetFIPSMode = [] { return true; };
    TPxDICT dict;
    Aim(dict);
    dict.SetUsername("alice");
    dict.SetPassword("opensesame");
    try {
      dict.Connect();
    } catch (...) {
      PxFIPS::GetFIPSMode = saved;
      throw;
    }
    PxFIPS::GetFIPSMode = saved;
    EXPECT_NE(dict.LastCmdResult().NumericCode(), 230);  // CLIENT's answer was the last
    dict.GetDBList(databases);
    // Without AUTH only the two open databases are listed, although name and password were set.
    EXPECT_EQ(databases.Count(), 2);
  }
}

// A scripted server that greets with the banner and plays the steps after CLIENT.
std::vector<PxTest::DialogStep> Greeted(const std::string& banner,
                                        std::vector<PxTest::DialogStep> steps) {
  // The empty first command makes the peer speak first, as a DICT server does. The star accepts
  // whatever client text follows CLIENT, so a test that cares about it looks at the recorded
  // commands.
  std::vector<PxTest::DialogStep> all = {{"", "220 " + banner + "\r\n"},
                                         {"CLIENT *", "250 ok\r\n"}};
  all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

void Aim(TPxDICT& dict, const PxTest::DialogPeer& peer) {
  dict.SetHost("127.0.0.1");
  dict.SetPort(peer.Port());
  dict.SetReadTimeout(10000);
}

TEST(PxDICT, ParsesBannersAndKeepsItsClientText) {
  struct Case {
    const char* Banner;
    const char* Server;
    std::vector<std::string> Capabilities;
    const char* MsgId;
  };
  // The server text ends before the first bracketed group. With two groups the first holds the
  // capabilities, split at the dots, and the second is the message identifier; a single group is
  // the identifier, and the capabilities stay empty.
  const Case cases[] = {
      {"dictd 1.12 on Linux <auth.mime> <12.34@host.example>", "dictd 1.12 on Linux",
       {"auth", "mime"}, "<12.34@host.example>"},
      {"plain server <12.34@host.example>", "plain server", {}, "<12.34@host.example>"},
      {"no capabilities <xyz>", "no capabilities", {}, "<xyz>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Banner);
    PxTest::DialogPeer peer(Greeted(c.Banner, {{"QUIT", "221 bye\r\n"}}));
    TPxDICT dict;
    Aim(dict, peer);
    dict.SetClient("");  // ignored: the default text stays
    dict.Connect();
    EXPECT_EQ(dict.Server(), c.Server);
    std::vector<std::string> capabilities(dict.Capabilities().begin(),
                                          dict.Capabilities().end());
    EXPECT_EQ(capabilities, c.Capabilities);
    EXPECT_EQ(dict.MsgId(), c.MsgId);
    dict.Disconnect();
    // Waits for the scripted peer to finish before its error and its commands are read.
    peer.Join();
    EXPECT_EQ(peer.Error(), "");
    ASSERT_GE(peer.Commands().size(), 1u);
    EXPECT_EQ(peer.Commands()[0], "CLIENT Praxo Library " + GetPraxoVersion());
  }
}

TEST(PxDICT, SendsPlainParametersAsAtomsAndRefusesLineBreaks) {
  // The script is itself the check of what goes out: "!" stands for the first database with a
  // match, "*" for all of them and "." for the server's default strategy. Simple words go bare; a
  // blank, a quote or a backslash makes the parameter quoted, with a backslash before each inner
  // quote and backslash.
  PxTest::DialogPeer peer(Greeted(
      "s <1@h>",
      {{"MATCH ! soundex word", "552 no match\r\n"},
       {"MATCH * . \"two words\"", "152 1 match\r\nwn \"two words\"\r\n.\r\n250 ok\r\n"},
       {"DEFINE \"d b\" \"say \\\"hi\\\" \\\\ bye\"", "552 no match\r\n"},
       {"QUIT", "221 bye\r\n"}}));
  TPxDICT dict;
  Aim(dict, peer);
  dict.Connect();
  TPxMatchList matches;
  dict.Match("word", "soundex", matches, false);
  EXPECT_EQ(matches.Count(), 0);
  dict.Match("two words", matches, true);
  ASSERT_EQ(matches.Count(), 1);
  EXPECT_EQ(matches.Items(0)->Word(), "two words");
  TPxDefinitions definitions;
  dict.Define("say \"hi\" \\ bye", "d b", definitions);
  // The length 3 is needed for the last value: without it the string would end at the NUL and be
  // "a", which is a valid parameter.
  const std::string bads[] = {"a\r\nQUIT", "a\nb", std::string("a\0b", 3)};
  for (const std::string& bad : bads) {
    EXPECT_THROW(dict.Define(bad, definitions, true), EPxDICTInvalidParameter);
    EXPECT_THROW(dict.Match("w", bad, matches, true), EPxDICTInvalidParameter);
    EXPECT_THROW(dict.Match("w", bad, "x", matches), EPxDICTInvalidParameter);
  }
  dict.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
  // CLIENT, two MATCH, one DEFINE and QUIT make five; the greeting step has no command and is not
  // counted.
  EXPECT_EQ(peer.Commands().size(), 5u);  // nothing of the refused values went out
}

TEST(PxDICT, BoundsTheTextAndTheItemsOfAnAnswer) {
  // Each answer breaks one limit only. The first has three matches against a maximum of 2 and is
  // far below 500 characters; the second has a single match whose word of 600 characters is over
  // the text limit.
  const std::string answers[] = {
      "152 3 matches\r\na \"1\"\r\nb \"2\"\r\nc \"3\"\r\n.\r\n250 ok\r\n",
      "152 1 match\r\na \"" + std::string(600, 'x') + "\"\r\n.\r\n250 ok\r\n",
  };
  for (const std::string& answer : answers) {
    PxTest::DialogPeer peer(Greeted("s <1@h>", {{"MATCH * . w", answer}}));
    TPxDICT dict;
    Aim(dict, peer);
    dict.SetMaxItems(2);
    dict.SetMaxTextSize(500);
    dict.Connect();
    TPxMatchList matches;
    EXPECT_THROW(dict.Match("w", matches, true), EPxDICTLimitExceeded);
    // The rest of the answer was not read and would be taken for the reply to the next command, so
    // the client must drop the connection.
    EXPECT_FALSE(dict.Connected());
    peer.Join();
  }
}

TEST(PxDICT, RunsSASLAUTHWithTheMechanismsTheBannerOffers) {
  // The mechanism the banner offers; an answer to a challenge goes as SASLRESP.
  PxTest::DialogPeer peer(
      Greeted("s <auth.cram-md5> <1@h>",
              {{"SASLAUTH CRAM-MD5", "330 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UuZXhhbXBsZS5uZXQ+\r\n"},
               {"SASLRESP YWxpY2UgYWJiN2RlNDljNThkYTE0MTY4NjZiYmM1NjZiN2U1ODU=",
                "230 authenticated\r\n"},
               {"QUIT", "221 bye\r\n"}}));
  TPxDICT dict;
  Aim(dict, peer);
  TPxUserPassProvider credentials;
  credentials.SetUsername("alice");
  credentials.SetPassword("secret");
  TPxSASLPlain plain;
  TPxSASLCRAMMD5 cram;
  plain.SetUserPassProvider(&credentials);
  cram.SetUserPassProvider(&credentials);
  dict.SASLMechanisms().Add()->SetSASL(&cram);
  dict.SASLMechanisms().Add()->SetSASL(&plain);  // tried first, but not offered
  // The name and password come from the provider attached to the mechanisms, so the client's own
  // user name and password stay unset here.
  dict.SetAuthType(TPxDICTAuthenticationType::datSASL);
  dict.Connect();
  dict.Disconnect();
  peer.Join();
  EXPECT_EQ(peer.Error(), "");
}

TEST(PxDICTCommon, QuotesAndParsesParameters) {
  // Blanks, TABs, both kinds of quote and backslashes force quoting, but only the double quote and
  // the backslash get a backslash in front. An empty text must become "" or the parameter would
  // vanish from the line. "*" and UTF-8 letters go out bare.
  const std::pair<std::string, std::string> quoted[] = {
      {"ice", "ice"},         {"ice cream", "\"ice cream\""}, {"", "\"\""},
      {"a\"b", "\"a\\\"b\""}, {"a\\b", "\"a\\\\b\""},          {"it's", "\"it's\""},
      {"a\tb", "\"a\tb\""},   {"*", "*"},                      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& [text, expected] : quoted) {
    EXPECT_EQ(PxDICTCommon::QuoteParam(text), expected) << text;
    TStringList back;
    // Parsing the quoted form must give back exactly the text it was made from, as a single
    // parameter.
    PxDICTCommon::ParseParams(expected, back);
    ASSERT_EQ(back.Count(), 1) << expected;
    EXPECT_EQ(back[0], text);
  }
  // Single quotes group words like double ones, and an unclosed quote runs to the end of the line.
  // A quote inside a word does not split it: a"b c"d gives the one parameter ab cd.
  const struct {
    const char* Line;
    std::vector<std::string> Params;
  } lines[] = {
      {"wn \"hello\"", {"wn", "hello"}},
      {"  * 'two words'\t. ", {"*", "two words", "."}},
      {"\"unclosed text", {"unclosed text"}},
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"", {}},
  };
  for (const auto& c : lines) {
    TStringList params;
    PxDICTCommon::ParseParams(c.Line, params);
    EXPECT_EQ(std::vector<std::string>(params.begin(), params.end()), c.Params) << c.Line;
  }
  TStringList many;
  // The last argument caps the number of parameters: five words give three.
  PxDICTCommon::ParseParams("a b c d e", many, 3);
  EXPECT_EQ(many.Count(), 3);
}

// The server frame with Debian's dict client: quoted words arrive unquoted, and the handler
// checks the AUTH digest against the banner's message identifier.
TEST(PxDICTServer, AnswersTheDictClientThroughItsEvents) {
  TPxDICTServer server;
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  // Port 0 lets the system choose a free one; the real number is read from the binding once the
  // server is active.
  server.SetDefaultPort(0);
  const std::string msgId = "<7.7@praxo.test>";
  server.Greeting().SetReply(220, "praxo test <auth.mime> " + msgId);
  // The handlers run on the connection's thread while the list belongs to the test, so additions
  // go through the lock.
  std::mutex lock;
  std::vector<std::string> seen;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(what);
  };
  server.OnCommandClient = [&](TPxCommand& c, const std::string& text) {
    note("CLIENT " + text);
    c.Reply().SetReply(250, "ok");
  };
  server.OnCommandAuth = [&](TPxCommand& c, const std::string& user, const std::string& digest) {
    TPxHashMessageDigest5 md5;
    // The digest is the MD5 of the message identifier, brackets included, followed directly by the
    // secret, written as lower-case hex. The identifier must therefore be the very one sent in the
    // greeting.
    const bool good = user == "alice" && digest == LowerCase(md5.HashStringAsHex(msgId + "pw"));
    note("AUTH " + user + (good ? " good" : " bad"));
    c.Reply().SetReply(good ? 230 : 531, good ? "ok" : "denied");
  };
  server.OnCommandDefine = [&](TPxCommand& c, const std::string& db, const std::string& word) {
    note("DEFINE " + db + "|" + word);
    // The 150 and 151 lines, the text and its closing "." are written straight to the connection.
    // The final 250 is left to the command's reply, which has to come after them for the client to
    // see a complete answer.
    c.Context()->Connection()->IOHandler()->Write("150 1 definitions retrieved\r\n151 \"" + word +
                                                  "\" " + db + " \"Test\"\r\nA defined text.\r\n"
                                                  ".\r\n");
    c.Reply().SetReply(250, "ok");
  };
  server.OnCommandQuit = [&](TPxCommand& c) {
    c.Reply().SetReply(221, "bye");
    c.SetDisconnect(true);
  };
  server.SetActive(true);
  const std::string port = std::to_string(server.Bindings()[0].Port());
  // dict gets the secret with -k and computes the digest itself, so "AUTH alice good" below proves
  // that both sides agree on it. The two words are one argument, which dict has to quote on the
  // wire.
  PxTest::ProcessResult run =
      PxTest::RunProcess({"dict", "-h", "127.0.0.1", "-p", port, "-u", "alice", "-k", "pw", "-C",
                          "-d", "wn", "hello world"},
                         {}, std::chrono::seconds(20));
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Out.find("A defined text."), std::string::npos) << run.Out;
  // Stops the server before seen is read without the lock, so that no handler is still adding to
  // it.
  server.SetActive(false);
  // An assertion that ends the test, because the lines below index the first three entries.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(seen[0].starts_with("CLIENT ")) << seen[0];
  EXPECT_EQ(seen[1], "AUTH alice good");
  EXPECT_EQ(seen[2], "DEFINE wn|hello world");
}

}  // namespace
