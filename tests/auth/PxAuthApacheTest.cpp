// Basic and Digest answers built from the challenges of a real Apache server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Protocols/auth/PxAuthentication.h"
#include "Protocols/auth/PxAuthenticationDigest.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/hashes/PxHashMessageDigest.h"
#include "Protocols/hashes/PxHashSHA.h"
#include "PxApachePeer.h"
#include "rtl/PxConvert.h"

namespace Praxo {
namespace {

using PxTest::HttpExchange;
using PxTest::HttpHeaderValues;
using PxTest::HttpStatus;

constexpr const char* User = "alice";
constexpr const char* Password = "wonder land";

class ApacheAuth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Peer = std::make_unique<PxTest::ApachePeer>(
        std::vector<std::string>{"authn_core", "authn_file", "authz_core", "authz_user",
                                 "auth_basic", "auth_digest"},
        R"(<Location "/basic/">
  AuthType Basic
  AuthName "basic realm"
  AuthBasicProvider file
  AuthUserFile "@DIR@/htpasswd"
  Require valid-user
</Location>
<Location "/digest/">
  AuthType Digest
  AuthName "digest realm"
  AuthDigestDomain "/digest/"
  AuthDigestProvider file
  AuthUserFile "@DIR@/htdigest"
  Require valid-user
</Location>
)");
    // The password files in the formats the server reads: {SHA} for Basic, the MD5 of
    // user:realm:password for Digest.
    TPxHashSHA1 sha1;
    Peer->WriteFile("htpasswd", std::string(User) + ":{SHA}" +
                                    TPxEncoderMIME::EncodeBytes(sha1.HashString(Password)) + "\n");
    TPxHashMessageDigest5 md5;
    Peer->WriteFile(
        "htdigest",
        std::string(User) + ":digest realm:" +
            LowerCase(md5.HashStringAsHex(std::string(User) + ":digest realm:" + Password)) + "\n");
    for (const char* dir : {"basic", "digest"})
      Peer->WriteFile(std::string("htdocs/") + dir + "/index.html", "secret page\n");
  }
  static void TearDownTestSuite() { Peer.reset(); }

  static std::string Get(const std::string& path, const std::string& authorization = {}) {
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
    return HttpExchange(Peer->Port(), request + "Connection: close\r\n\r\n");
  }

  // The scheme chosen as the HTTP client chooses it (the first challenge whose word is
  // registered), given the credentials and every challenge of the response, driven to its answer.
  static std::string AnswerFor(const std::string& response, const std::string& path,
                               const std::string& password,
                               std::unique_ptr<TPxAuthentication>& auth,
                               const std::string& firstChallenge = {}) {
    TStringList challenges;
    if (!firstChallenge.empty()) challenges.Add(firstChallenge);
    for (const std::string& value : HttpHeaderValues(response, "WWW-Authenticate")) {
      challenges.Add(value);
      if (!auth)
        if (auto authClass = PxAuthentication::FindAuthClass(value.substr(0, value.find(' '))))
          auth = authClass();
    }
    if (!auth) return {};
    auth->SetUserName(User);
    auth->SetPassword(password);
    auth->SetAuthParams(challenges);
    EXPECT_EQ(auth->Next(), TPxAuthWhatsNext::wnDoRequest);
    auth->SetRequest("GET", path);
    return auth->Authentication();
  }

  static std::unique_ptr<PxTest::ApachePeer> Peer;
};

std::unique_ptr<PxTest::ApachePeer> ApacheAuth::Peer;

TEST_F(ApacheAuth, AcceptsBasicAndRefusesAWrongPassword) {
  std::string challenge = Get("/basic/index.html");
  ASSERT_EQ(HttpStatus(challenge), 401) << challenge;
  for (auto [password, status] : {std::pair{Password, 200}, std::pair{"wrong", 401}}) {
    std::unique_ptr<TPxAuthentication> auth;
    std::string answer = AnswerFor(challenge, "/basic/index.html", password, auth);
    ASSERT_NE(dynamic_cast<TPxBasicAuthentication*>(auth.get()), nullptr);
    EXPECT_EQ(static_cast<TPxBasicAuthentication*>(auth.get())->Realm(), "basic realm");
    std::string response = Get("/basic/index.html", answer);
    EXPECT_EQ(HttpStatus(response), status) << response << Peer->ErrorLog();
  }
}

TEST_F(ApacheAuth, AcceptsDigestAnswersAndCountsOnOneNonce) {
  // The server offers MD5 with qop "auth" (it has no MD5-sess).
  const std::string path = "/digest/index.html";
  {
    std::string challenge = Get(path);
    ASSERT_EQ(HttpStatus(challenge), 401) << challenge;
    std::unique_ptr<TPxAuthentication> auth;
    std::string answer = AnswerFor(challenge, path, Password, auth);
    ASSERT_NE(dynamic_cast<TPxDigestAuthentication*>(auth.get()), nullptr) << challenge;
    EXPECT_NE(answer.find("qop=\"auth\""), std::string::npos) << answer;
    std::string response = Get(path, answer);
    EXPECT_EQ(HttpStatus(response), 200) << answer << "\n" << Peer->ErrorLog();
    // The same object answers the same challenge again with the next nonce count.
    auth->SetAuthParams(TStringList{HttpHeaderValues(challenge, "WWW-Authenticate")[0]});
    ASSERT_EQ(auth->Next(), TPxAuthWhatsNext::wnDoRequest);
    answer = auth->Authentication();
    EXPECT_NE(answer.find("nc=00000002"), std::string::npos) << answer;
    response = Get(path, answer);
    EXPECT_EQ(HttpStatus(response), 200) << answer << "\n" << Peer->ErrorLog();

    std::unique_ptr<TPxAuthentication> wrong;
    response = Get(path, AnswerFor(challenge, path, "wrong", wrong));
    EXPECT_EQ(HttpStatus(response), 401);
  }
}

// A SHA-256 challenge ahead of the server's MD5 one (as a server offering both sends them): the
// MD5 challenge is answered and the server takes the answer.
TEST_F(ApacheAuth, AnswersTheMD5ChallengeBehindAnUnsupportedOne) {
  const std::string path = "/digest/index.html";
  std::string challenge = Get(path);
  ASSERT_EQ(HttpStatus(challenge), 401) << challenge;
  std::unique_ptr<TPxAuthentication> auth = std::make_unique<TPxDigestAuthentication>();
  std::string answer =
      AnswerFor(challenge, path, Password, auth,
                R"(Digest realm="digest realm", nonce="c2hhMjU2", algorithm=SHA-256, qop="auth")");
  EXPECT_NE(answer.find("algorithm=\"MD5\""), std::string::npos) << answer;
  std::string response = Get(path, answer);
  EXPECT_EQ(HttpStatus(response), 200) << answer << "\n" << Peer->ErrorLog();
}

}  // namespace
}  // namespace Praxo
