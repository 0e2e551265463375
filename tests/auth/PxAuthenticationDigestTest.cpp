// The Digest scheme: RFC 2617 and RFC 2069 answers, nonce counts, auth-int, escaping and refusals.
#include "Protocols/auth/PxAuthenticationDigest.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Protocols/hashes/PxFIPS.h"

namespace Praxo {
namespace {

constexpr const char* Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

// The scheme with the cnonce of RFC 2617's example.
class FixedCnonceDigest : public TPxDigestAuthentication {
 public:
  bool Stale() const { return FStale; }
  const TStringList& Domain() const { return FDomain; }

 protected:
  std::string MakeCnonce() override { return "0a4f113b"; }
};

// Feeds one challenge and the request, then takes the answer as the HTTP client does.
std::string Answer(TPxDigestAuthentication& digest, const std::string& challenge,
                   const char* method = "GET", const char* uri = "/dir/index.html") {
  TStringList values;
  values.Add(challenge);
  digest.SetAuthParams(values);
  EXPECT_EQ(digest.Next(), TPxAuthWhatsNext::wnDoRequest) << challenge;
  digest.SetRequest(method, uri);
  return digest.Authentication();
}

void SetMufasa(TPxDigestAuthentication& digest, const char* password = "Circle Of Life") {
  digest.SetUserName("Mufasa");
  digest.SetPassword(password);
}

TEST(PxDigestAuthentication, AnswersInTheRfc2617AndRfc2069Forms) {
  const std::string realmNonce =
      std::string(R"(realm="testrealm@host.com", nonce=")") + Nonce + "\"";
  const std::string opaque = R"(, opaque="5ccc069c403ebaf9f0171e9517f40e41")";
  struct Case {
    std::string Challenge;
    const char* Password;
    const char* Method;
    const char* Body;
    std::string Expected;
  } cases[] = {
      // RFC 2617, section 3.5.
      {"Digest " + realmNonce + R"(, qop="auth")" + opaque, "Circle Of Life", "GET", "",
       std::string(R"(Digest username="Mufasa", realm="testrealm@host.com", nonce=")") + Nonce +
           R"(", algorithm="MD5", uri="/dir/index.html", qop="auth", nc=00000001, )"
           R"(cnonce="0a4f113b", response="6629fae49393a05397450978507c4ef1", )"
           R"(opaque="5ccc069c403ebaf9f0171e9517f40e41")"},
      // RFC 2069: no qop, so no qop, nc and cnonce either.
      {"Digest " + realmNonce, "CircleOfLife", "GET", "",
       std::string(R"(Digest username="Mufasa", realm="testrealm@host.com", nonce=")") + Nonce +
           R"(", algorithm="MD5", uri="/dir/index.html", )"
           R"(response="1949323746fe6a43ef61f9606e7febea")"},
      // Both offered: auth-int wins and the body is part of A2.
      {"Digest " + realmNonce + R"(, qop="auth,auth-int", algorithm=MD5)", "Circle Of Life", "POST",
       "a=1&b=2",
       std::string(R"(Digest username="Mufasa", realm="testrealm@host.com", nonce=")") + Nonce +
           R"(", algorithm="MD5", uri="/dir/index.html", qop="auth-int", nc=00000001, )"
           R"(cnonce="0a4f113b", response="3d78e823e1d6f158751dc9888331c4f5")"},
      // MD5-sess: A1 from the hash of the credentials, the nonce and the cnonce.
      {"Digest " + realmNonce + R"(, qop="auth", algorithm="md5-sess")", "Circle Of Life", "GET",
       "ignored under auth",
       std::string(R"(Digest username="Mufasa", realm="testrealm@host.com", nonce=")") + Nonce +
           R"(", algorithm="md5-sess", uri="/dir/index.html", qop="auth", nc=00000001, )"
           R"(cnonce="0a4f113b", response="8e3825c57e897f5a0dec6c2d4e5059d0")"},
  };
  for (const auto& c : cases) {
    FixedCnonceDigest digest;
    SetMufasa(digest, c.Password);
    digest.SetEntityBody(c.Body);
    EXPECT_EQ(Answer(digest, c.Challenge, c.Method), c.Expected) << c.Challenge;
  }
}

TEST(PxDigestAuthentication, CountsRequestsPerNonceAndRestartsOnANewOne) {
  FixedCnonceDigest digest;
  SetMufasa(digest);
  EXPECT_EQ(digest.Steps(), 1);
  EXPECT_FALSE(digest.KeepAlive());
  // Before a challenge was read the answer is the scheme word alone.
  EXPECT_EQ(digest.Authentication(), "Digest");
  const std::string first = R"(Digest realm="r", qop="auth", nonce="n1", stale=TRUE)";
  const std::string second = R"(Digest realm="r", qop="auth", nonce="n2", domain="/a  /b")";
  auto nc = [](const std::string& answer) {
    std::smatch m;
    return std::regex_search(answer, m, std::regex("nc=([0-9A-F]{8})")) ? m[1].str() : "";
  };
  EXPECT_EQ(nc(Answer(digest, first)), "00000001");
  EXPECT_TRUE(digest.Stale());
  EXPECT_EQ(digest.CurrentStep(), 0);  // the answer was made: the next challenge is read anew
  EXPECT_EQ(nc(Answer(digest, first)), "00000002");
  EXPECT_EQ(nc(Answer(digest, second)), "00000001");
  EXPECT_FALSE(digest.Stale());
  ASSERT_EQ(digest.Domain().Count(), 3);  // doubled spaces leave an empty piece
  EXPECT_EQ(digest.Domain()[1], "");
  EXPECT_EQ(digest.Domain()[2], "/b");
  EXPECT_EQ(nc(Answer(digest, second)), "00000002");
}

TEST(PxDigestAuthentication, AsksTheProgramWithoutAUserName) {
  TPxDigestAuthentication digest;
  TStringList values;
  values.Add(R"(Digest realm="r", nonce="n", qop=auth)");
  digest.SetAuthParams(values);
  EXPECT_EQ(digest.Next(), TPxAuthWhatsNext::wnAskTheProgram);
  EXPECT_EQ(digest.CurrentStep(), 0);
  digest.SetUserName("u");
  EXPECT_EQ(digest.Next(), TPxAuthWhatsNext::wnDoRequest);
  EXPECT_EQ(digest.Next(), TPxAuthWhatsNext::wnDoRequest);  // step 1 does not read again
  digest.SetRequest("GET", "/");
  // The default cnonce: 32 lower-case hexadecimal digits from the random source, new each time.
  std::smatch m;
  std::string answer = digest.Authentication();
  ASSERT_TRUE(std::regex_search(answer, m, std::regex(R"re(cnonce="([0-9a-f]{32})")re")));
  std::string cnonce = m[1];
  digest.Next();
  answer = digest.Authentication();
  ASSERT_TRUE(std::regex_search(answer, m, std::regex(R"re(cnonce="([0-9a-f]{32})")re")));
  EXPECT_NE(m[1].str(), cnonce);
}

TEST(PxDigestAuthentication, RefusesOtherAlgorithmsAndFIPSMode) {
  TPxDigestAuthentication digest;
  digest.SetUserName("u");
  TStringList values;
  values.Add(R"(Digest realm="r", nonce="n", algorithm=SHA-256)");
  digest.SetAuthParams(values);
  try {
    digest.Next();
    ADD_FAILURE() << "SHA-256 accepted";
  } catch (const EPxInvalidAlgorithm& e) {
    EXPECT_STREQ(e.what(),
                 "Unsupported hash algorithm. This implementation supports only MD5 encoding.");
  }

  auto saved = PxFIPS::GetFIPSMode;
  PxFIPS::GetFIPSMode = [] { return true; };
  EXPECT_THROW(TPxDigestAuthentication(), EPxFIPSAlgorithmNotAllowed);
  PxFIPS::GetFIPSMode = saved;
}

// Of several Digest challenges (header lines, or several in one line as RFC 7235 allows) the
// first with an algorithm the scheme has is answered; only when none has one is it an error.
TEST(PxDigestAuthentication, AnswersTheFirstChallengeWithASupportedAlgorithm) {
  struct Case {
    const char* What;
    std::vector<std::string> Challenges;
    const char* Nonce;  // the nonce answered; nullptr: EPxInvalidAlgorithm
    const char* Algorithm;
  } cases[] = {
      {"SHA-256 line before an MD5 line",
       {R"(Digest realm="r", nonce="s", algorithm=SHA-256, qop="auth")",
        R"(Digest realm="r", nonce="m", algorithm=MD5, qop="auth")"},
       "m", "MD5"},
      {"both in one line, a comma and a scheme word inside a quoted value",
       {R"(Digest realm="a, Digest b", nonce="s", algorithm=SHA-256, )"
        R"(Digest realm="r", nonce="m", algorithm="MD5-sess")"},
       "m", "MD5-sess"},
      {"another scheme first, no algorithm named",
       {R"(Basic realm="x", Digest realm="r", nonce="m")"}, "m", "MD5"},
      {"the first supported one wins",
       {R"(Digest realm="r", nonce="m", algorithm=MD5)", R"(Digest realm="r", nonce="n")"}, "m",
       "MD5"},
      {"none supported",
       {R"(Digest realm="r", nonce="s", algorithm=SHA-256)",
        R"(Digest realm="r", nonce="t", algorithm=SHA-512-256)"},
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FixedCnonceDigest digest;
    SetMufasa(digest);
    TStringList values;
    for (const std::string& challenge : c.Challenges) values.Add(challenge);
    digest.SetAuthParams(values);
    if (!c.Nonce) {
      EXPECT_THROW(digest.Next(), EPxInvalidAlgorithm) << c.What;
      continue;
    }
    ASSERT_EQ(digest.Next(), TPxAuthWhatsNext::wnDoRequest) << c.What;
    digest.SetRequest("GET", "/");
    const std::string answer = digest.Authentication();
    EXPECT_NE(answer.find(std::string("nonce=\"") + c.Nonce + "\""), std::string::npos)
        << c.What << ": " << answer;
    EXPECT_NE(answer.find(std::string("algorithm=\"") + c.Algorithm + "\""), std::string::npos)
        << c.What << ": " << answer;
    EXPECT_NE(answer.find("realm=\"r\""), std::string::npos) << c.What << ": " << answer;
  }
}

TEST(PxDigestAuthentication, EscapesQuotedValuesAndRefusesLineBreaks) {
  {
    FixedCnonceDigest digest;
    digest.SetUserName(R"(a"b\c)");
    digest.SetPassword("p");
    std::string answer =
        Answer(digest, R"(Digest realm="say \"hi\"", nonce="n", opaque="o\\p")", "GET", R"(/x"y)");
    EXPECT_NE(answer.find(R"(username="a\"b\\c", realm="say \"hi\"", nonce="n")"),
              std::string::npos)
        << answer;
    EXPECT_NE(answer.find(R"(uri="/x\"y")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"(opaque="o\\p")"), std::string::npos) << answer;
  }
  struct Case {
    const char* User;
    const char* Challenge;
    const char* Uri;
  } cases[] = {
      {"u", "Digest realm=\"r\nX: 1\", nonce=\"n\"", "/"},
      {"u", "Digest realm=\"r\", nonce=\"n\rX\"", "/"},
      {"u", "Digest realm=\"r\", nonce=\"n\", opaque=\"o\nX\"", "/"},
      {"u", R"(Digest realm="r", nonce="n")", "/a\r\nX: 1"},
  };
  for (const auto& c : cases) {
    FixedCnonceDigest digest;
    digest.SetUserName(c.User);
    EXPECT_THROW(Answer(digest, c.Challenge, "GET", c.Uri), EPxDigestInvalidValue) << c.Challenge;
  }
  // A user name is refused as it is given (the credentials list would keep a line break only
  // as a fold).
  FixedCnonceDigest digest;
  for (std::string user : {std::string("a\r\nX-Injected: 1"), std::string("nul\0byte", 8)})
    EXPECT_THROW(digest.SetUserName(user), EPxDigestInvalidValue);
  EXPECT_EQ(digest.Username(), "");
}

}  // namespace
}  // namespace Praxo
