// The AUTH exchange of the mechanism list against a scripted server on loopback, the parsing of
// capability replies, and the list's bookkeeping of its mechanisms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/auth/PxSASLLogin.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "PxDialogPeer.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPClient.h"
#include "rtl/PxConvert.h"

using namespace Praxo;

namespace {

// The base64 of the answers the dialogues below expect.
constexpr const char* B64User = "dGlt";               // "tim"
constexpr const char* B64Password = "c2VjcmV0";       // "secret"
// The leading NUL ends an empty authorization identity, as the session sets none.
constexpr const char* B64Plain = "AHRpbQBzZWNyZXQ=";  // "\0tim\0secret"

// The codes LoginSASL takes for success and for a challenge; the 501, 504 and 535 replies below
// are in neither list and count as refusals.
const std::vector<std::string> SmtpOk{"235"};
const std::vector<std::string> SmtpContinue{"334"};

// A client connected to a scripted server, with PLAIN, LOGIN and CRAM-MD5 sharing one provider.
struct TSession {
  // Peer is built before the body runs, so its host and port are known by the time the client
  // connects. Each session plays one scripted dialogue over one connection.
  explicit TSession(std::initializer_list<PxTest::DialogStep> steps) : Peer(steps) {
    Provider.SetUsername("tim");
    Provider.SetPassword("secret");
    Plain.SetUserPassProvider(&Provider);
    Login.SetUserPassProvider(&Provider);
    Cram.SetUserPassProvider(&Provider);
    // Bounds the wait for a reply, so a script that falls out of step with the client fails the
    // test instead of hanging it.
    Client.SetReadTimeout(5000);
    Client.Connect(Peer.Host(), Peer.Port());
  }
  // Also runs after Commands() has disconnected, so a second Disconnect has to do no harm.
  ~TSession() { Client.Disconnect(false); }

  // Runs the exchange with the server's capability line.
  void Authenticate(TPxSASLEntries& entries, const std::string& capability,
                    const std::string& protocol = "smtp", bool canAttemptIR = true) {
    TStringList capa{capability};
    // The first "AUTH" is the command sent to the server, the second the keyword looked for in the
    // capability lines.
    entries.LoginSASL("AUTH", "localhost", protocol, SmtpOk, SmtpContinue, Client, &capa, "AUTH",
                      canAttemptIR);
  }
  // The commands the server received, after the dialogue ended.
  std::vector<std::string> Commands() {
    // The client leaves before Join, and the list is read after it, when the peer is done. This
    // ends the session, so a test calls it after its last exchange.
    Client.Disconnect(false);
    Peer.Join();
    return Peer.Commands();
  }

  // The order of the members matters: destruction runs backwards, so the mechanisms go before the
  // provider they point to, and the client before its peer.
  PxTest::DialogPeer Peer;
  TPxTCPClient Client;
  TPxUserPassProvider Provider;
  TPxSASLPlain Plain;
  TPxSASLLogin Login;
  TPxSASLCRAMMD5 Cram;
};

// An entry for each mechanism, in order.
void Fill(TPxSASLEntries& entries, std::initializer_list<TPxSASL*> mechanisms) {
  // The entries refer to mechanisms owned by the caller. Their order is also the order of
  // preference, read from the end: the last one added is tried first.
  for (TPxSASL* m : mechanisms) entries.Add()->SetSASL(m);
}

// The code and text of the reply error the call raises, "none" when it raises none.
template <class TCall>
std::string RefusalOf(TCall call) {
  // Other exceptions pass through and fail the test, so "none" means that the call returned
  // normally.
  try {
    call();
  } catch (const EPxReplyRFCError& e) {
    return std::to_string(e.ErrorCode()) + " " + Trim(e.what());
  }
  return "none";
}

}  // namespace

TEST(PxSASLCapabilities, ParseCapaReplyTable) {
  struct TCase {
    std::vector<std::string> Lines;
    std::vector<std::string> Names;
  };
  // The keyword must be followed by a space or "=", so AUTHX is no match and a bare AUTH yields
  // nothing. Case is ignored, a double space makes no empty name, an "=" inside the line separates
  // names too, and a repeated name stays at its first place.
  const TCase cases[] = {
      {{"AUTH PLAIN LOGIN", "AUTH=CRAM-MD5"}, {"PLAIN", "LOGIN", "CRAM-MD5"}},
      {{"AUTHX FOO", "AUTH", "SIZE 1000"}, {}},
      {{"auth plain  login", "AUTH=LOGIN PLAIN=DIGEST-MD5"}, {"PLAIN", "LOGIN", "DIGEST-MD5"}},
      {{"250-AUTH PLAIN"}, {}},  // the caller strips the reply code
  };
  for (const TCase& c : cases) {
    TStringList capa;
    for (const auto& line : c.Lines) capa.Add(line);
    std::unique_ptr<TStrings> names = TPxSASLEntries::ParseCapaReply(&capa, "AUTH");
    std::vector<std::string> got(names->begin(), names->end());
    EXPECT_EQ(got, c.Names) << capa.Text();
  }
  // Without capability lines the result is an empty list, not a null pointer.
  EXPECT_EQ(TPxSASLEntries::ParseCapaReply(nullptr, "AUTH")->Count(), 0);

  // Names already in the destination are not added again.
  TStringList dest{"PLAIN"};
  // The lower-case keyword "sasl" still finds the line, and PLAIN, already in the destination,
  // keeps its single entry.
  TStringList capa{"SASL PLAIN EXTERNAL"};
  TPxSASLEntries::ParseCapaReplyToList(&capa, dest, "sasl");
  EXPECT_EQ(dest.CommaText(), "PLAIN,EXTERNAL");
}

TEST(PxSASLExchange, LastEntryIsTriedFirst) {
  TSession s({{std::string("AUTH LOGIN ") + B64User, "334 UGFzc3dvcmQ6\r\n"},
              {B64Password, "235 2.7.0 Authentication successful\r\n"}});
  TPxSASLEntries entries;
  Fill(entries, {&s.Plain, &s.Login});
  // LOGIN was added last and succeeds, so its two lines, the user name with the command and then
  // the password, are all the server receives; PLAIN is not reached.
  s.Authenticate(entries, "AUTH PLAIN LOGIN");
  EXPECT_EQ(s.Commands().size(), 2u);
  EXPECT_EQ(s.Peer.Error(), "");
}

TEST(PxSASLExchange, ChallengesWithoutInitialResponse) {
  // Without initial responses LOGIN answers the prompts it is given, whatever they say.
  TSession s({{"AUTH LOGIN", "334 VXNlcm5hbWU6\r\n"},
              {B64User, "334 UGFzc3dvcmQ6\r\n"},
              {B64Password, "235 ok\r\n"}});
  TPxSASLEntries entries;
  Fill(entries, {&s.Login});
  // With canAttemptIR false the user name leaves the AUTH line and becomes an answer of its own,
  // which makes three lines instead of two.
  s.Authenticate(entries, "AUTH LOGIN", "smtp", false);
  EXPECT_EQ(s.Commands().size(), 3u);
  EXPECT_EQ(s.Peer.Error(), "");
}

TEST(PxSASLExchange, BareSuccessNeedsNoChallenge) {
  TSession s({{"AUTH CRAM-MD5", "235 already trusted\r\n"}});
  TPxSASLEntries entries;
  Fill(entries, {&s.Cram});
  s.Authenticate(entries, "AUTH CRAM-MD5");
  // CRAM-MD5 has no initial response, so its command goes out bare although one was allowed, and
  // the 235 ends the exchange before any digest is asked for.
  EXPECT_EQ(s.Commands(), std::vector<std::string>{"AUTH CRAM-MD5"});
}

TEST(PxSASLExchange, EmptyAnswerGoesAsEmptyLine) {
  // An empty challenge gives CRAM-MD5 an empty answer; the server still gets its line.
  TSession s({{"AUTH CRAM-MD5", "334 \r\n"}, {"*", "535 no\r\n"}});
  TPxSASLEntries entries;
  Fill(entries, {&s.Cram});
  EXPECT_EQ(RefusalOf([&] { s.Authenticate(entries, "AUTH CRAM-MD5"); }), "535 no");
  // The recorded second line is empty, so the "*" in the script stands for whatever the client
  // sends and is not a line expected from it.
  EXPECT_EQ(s.Commands(), (std::vector<std::string>{"AUTH CRAM-MD5", ""}));
}

TEST(PxSASLExchange, FirstRefusalIsRaised) {
  TSession s({{std::string("AUTH LOGIN ") + B64User, "535 5.7.8 first refusal\r\n"},
              {std::string("AUTH PLAIN ") + B64Plain, "504 5.5.4 second refusal\r\n"}});
  TPxSASLEntries entries;
  Fill(entries, {&s.Plain, &s.Login});
  // LOGIN is refused with 535, then PLAIN with 504. The error raised is the first one, and the two
  // commands counted below show that the second mechanism was still tried.
  EXPECT_EQ(RefusalOf([&] { s.Authenticate(entries, "AUTH PLAIN LOGIN"); }),
            "535 5.7.8 first refusal");
  EXPECT_EQ(s.Commands().size(), 2u);
}

TEST(PxSASLExchange, RefusedInitialResponseIsRetriedOnlyForPop) {
  // POP3 servers that predate initial responses refuse them; the mechanism starts over.
  {
    TSession s({{std::string("AUTH PLAIN ") + B64Plain, "501 no initial response here\r\n"},
                {"AUTH PLAIN", "334 \r\n"},
                {B64Plain, "235 ok\r\n"}});
    TPxSASLEntries entries;
    Fill(entries, {&s.Plain});
    // After the 501 the same mechanism is sent again without its response, which then follows as
    // the answer to the empty challenge. The protocol name "POP" is what allows this; the next
    // block differs in passing "smtp".
    s.Authenticate(entries, "AUTH PLAIN", "POP");
    EXPECT_EQ(s.Commands().size(), 3u);
  }
  {
    TSession s({{std::string("AUTH PLAIN ") + B64Plain, "501 no initial response here\r\n"}});
    TPxSASLEntries entries;
    Fill(entries, {&s.Plain});
    EXPECT_EQ(RefusalOf([&] { s.Authenticate(entries, "AUTH PLAIN", "smtp"); }),
              "501 no initial response here");
    // One command: over SMTP the 501 is a plain refusal and no second attempt follows.
    EXPECT_EQ(s.Commands().size(), 1u);
  }
}

TEST(PxSASLExchange, NamedMechanism) {
  TSession s({{std::string("AUTH PLAIN ") + B64Plain, "235 ok\r\n"},
              {std::string("AUTH PLAIN ") + B64Plain, "535 5.7.8 bad credentials\r\n"}});
  TPxSASLEntries entries;
  Fill(entries, {&s.Plain, &s.Login});
  TStringList capa{"AUTH PLAIN LOGIN"};
  // This overload tries the named mechanism alone. The name is matched without regard to case:
  // "plain" finds the entry, and the command goes out as AUTH PLAIN.
  entries.LoginSASL("AUTH", "localhost", "smtp", "plain", SmtpOk, SmtpContinue, s.Client, &capa,
                    "AUTH", true);
  EXPECT_EQ(RefusalOf([&] {
              entries.LoginSASL("AUTH", "localhost", "smtp", "PLAIN", SmtpOk, SmtpContinue,
                                s.Client, &capa, "AUTH", true);
            }),
            "535 5.7.8 bad credentials");
  // CRAM-MD5 is neither in the entries nor in the capability line, so there is nothing to send.
  EXPECT_THROW(entries.LoginSASL("AUTH", "localhost", "smtp", "CRAM-MD5", SmtpOk, SmtpContinue,
                                 s.Client, &capa, "AUTH", true),
               EPxSASLNotSupported);
  // With both credentials empty LOGIN is still listed and offered but no longer ready, which is a
  // different error from not being supported.
  s.Provider.SetUsername("");
  s.Provider.SetPassword("");
  EXPECT_THROW(entries.LoginSASL("AUTH", "localhost", "smtp", "LOGIN", SmtpOk, SmtpContinue,
                                 s.Client, &capa, "AUTH", true),
               EPxSASLNotReady);
  // The two lines belong to the first two calls; both exceptions came before anything was sent.
  EXPECT_EQ(s.Commands().size(), 2u);
}

TEST(PxSASLExchange, NothingToTryRaisesBeforeSending) {
  TSession s({});
  TPxSASLEntries empty;
  empty.Add();  // an entry without a mechanism
  TPxSASLEntries offered;
  Fill(offered, {&s.Plain});
  // A provider without a user name or a password leaves LOGIN not ready to start.
  TPxUserPassProvider none;
  TPxSASLLogin unready;
  unready.SetUserPassProvider(&none);
  TPxSASLEntries notReady;
  Fill(notReady, {&unready});

  auto message = [&](TPxSASLEntries& entries, const std::string& capability) -> std::string {
    try {
      s.Authenticate(entries, capability);
    } catch (const EPxSASLException& e) {
      // The handler catches the common base class, so ClassName is what tells the three errors
      // apart.
      return std::string(e.ClassName()) + ": " + e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(message(empty, "AUTH PLAIN"),
            "EPxSASLMechNeeded: Need SASL mechanisms to login with it!!");
  // PLAIN is configured but the server offers LOGIN and CRAM-MD5, so the two lists have nothing in
  // common.
  EXPECT_EQ(message(offered, "AUTH LOGIN CRAM-MD5"),
            "EPxSASLNotSupported: Doesn't support AUTH or the specified SASL handlers!!");
  EXPECT_EQ(message(notReady, "AUTH LOGIN"),
            "EPxSASLNotReady: The specified SASL handlers are not ready!!");
  EXPECT_TRUE(s.Commands().empty());
}

TEST(PxSASLExchange, MechanismErrorStopsTheExchange) {
  // CRAM-MD5 is tried without a provider and raises when it needs the password; PLAIN, the
  // next candidate, is not tried.
  TSession s(
      {{"AUTH CRAM-MD5", "334 PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+\r\n"}});
  // Without a provider CRAM-MD5 still counts as ready, so the missing password shows up when the
  // challenge has to be answered.
  s.Cram.SetUserPassProvider(nullptr);
  TPxSASLEntries entries;
  Fill(entries, {&s.Plain, &s.Cram});
  try {
    s.Authenticate(entries, "AUTH PLAIN CRAM-MD5");
    FAIL() << "no exception";
  } catch (const EPxUserPassProviderUnassigned& e) {
    EXPECT_STREQ(e.what(), "Unassigned UserPassProvider!");
  }
  // A refusal by the server moves on to the next entry, as FirstRefusalIsRaised shows; an
  // exception from the mechanism itself does not, so the AUTH line is the last thing sent.
  EXPECT_EQ(s.Commands().size(), 1u);
}

TEST(PxSASLEntries, LookupsAndDestroyedMechanisms) {
  TPxUserPassProvider provider;
  auto plain = std::make_unique<TPxSASLPlain>();
  auto login = std::make_unique<TPxSASLLogin>();
  TPxSASLEntries entries;
  // The four entries are login, empty, plain, login. The repeated login shows that lookups return
  // the first match and that its destruction has to remove more than one entry.
  entries.Add()->SetSASL(login.get());
  entries.Add();
  entries.Add()->SetSASL(plain.get());
  entries.Add()->SetSASL(login.get());
  EXPECT_EQ(entries.IndexOfComp(login.get()), 0);
  // Searching for null finds the entry without a mechanism.
  EXPECT_EQ(entries.IndexOfComp(nullptr), 1);
  EXPECT_EQ(entries.FindSASL("plain"), plain.get());
  EXPECT_EQ(entries.FindSASL("CRAM-MD5"), nullptr);
  EXPECT_EQ(entries.Items(2)->GetDisplayName(), "PLAIN");
  EXPECT_EQ(entries.Items(1)->GetDisplayName(), "TPxSASLListEntry");

  TPxSASLEntries copy;
  // Assign copies the links and not the mechanisms: both lists now point to the same objects.
  copy.Assign(entries);
  ASSERT_EQ(copy.Count(), 4);
  EXPECT_EQ(copy.Items(3)->SASL(), login.get());
  // Overwrites the empty entry, so copy holds login, plain, plain, login.
  copy.SetItems(1, *entries.Items(2));
  EXPECT_EQ(copy.Items(1)->SASL(), plain.get());

  // A destroyed mechanism leaves every list that held it.
  login.reset();
  // Both login entries are gone: entries keeps the empty one and plain, copy keeps its two plain
  // entries.
  EXPECT_EQ(entries.Count(), 2);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_EQ(entries.Items(1)->SASL(), plain.get());
  // Moving an entry to another mechanism keeps the links the other entries need.
  copy.Items(0)->SetSASL(nullptr);
  // One of copy's two links to plain has just been cleared. The other must still be removed here,
  // which leaves each list with its one empty entry.
  plain.reset();
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(entries.Count(), 1);
}

TEST(PxSASLEntries, GlobalListHoldsLiveMechanisms) {
  // Mechanisms may be alive elsewhere in the program, so the test compares against this count and
  // not against zero.
  const int before = PxSASL::GlobalSASLList().Count();
  {
    TPxSASLPlain plain;
    TPxSASLCRAMMD5 cram;
    // Declared after the two mechanisms and therefore destroyed before them, so the list is let go
    // before their destructors take them out of it.
    auto list = PxSASL::GlobalSASLList().LockList();
    EXPECT_EQ(list.Count(), before + 2);
    EXPECT_NE(std::find(list.begin(), list.end(), &cram), list.end());
  }
  EXPECT_EQ(PxSASL::GlobalSASLList().Count(), before);
}
