// The scheme base, its challenge parser, the registry, Basic and the authentication manager.
#include "Protocols/auth/PxAuthentication.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Protocols/auth/PxAuthenticationDigest.h"
#include "Protocols/auth/PxAuthenticationManager.h"

namespace Praxo {
namespace {

using PxAuthentication::FindAuthClass;
using PxAuthentication::RegisterAuthenticationMethod;
using PxAuthentication::RegisteredAuthenticationMethods;
using PxAuthentication::UnregisterAuthenticationMethod;

TEST(PxAuthChallenge, ParsesNameValuePairsAsTheSchemesRead) {
  struct Case {
    const char* Text;
    std::vector<std::string> Pairs;
  } cases[] = {
      {"", {}},
      {R"(realm="a \"q\" b", charset=UTF-8)", {R"(realm=a "q" b)", "charset=UTF-8"}},
      {R"(realm="back\\slash\x")", {R"(realm=back\slashx)"}},
      {"a = b , c=d", {"a=b", "c=d"}},
      {R"(a="x" junk, b=y)", {"a=x", "b=y"}},
      {R"(a="x,y",b="")", {"a=x,y", "b="}},
      {R"(a="unclosed, b=c)", {"a=unclosed, b=c"}},
      // A missing "=" makes the rest one name with an empty value.
      {"realm, charset", {"realm, charset="}},
      {"  stale=TRUE,", {"stale=TRUE"}},
  };
  for (const auto& c : cases) {
    TStringList pairs = PxAuthentication::ParseChallengeParams(c.Text);
    std::vector<std::string> got(pairs.begin(), pairs.end());
    EXPECT_EQ(got, c.Pairs) << c.Text;
  }
  TStringList pairs = PxAuthentication::ParseChallengeParams("REALM=x");
  EXPECT_EQ(pairs.Values("realm"), "x");  // names compare without case
}

// The Basic scheme as an HTTP client drives it: the challenge, then Next and Authentication.
std::string BasicAnswer(const char* challenge, const char* user, const char* password) {
  TPxBasicAuthentication basic;
  basic.SetUserName(user);
  basic.SetPassword(password);
  TStringList values;
  values.Add(challenge);
  basic.SetAuthParams(values);
  EXPECT_EQ(basic.Next(), TPxAuthWhatsNext::wnDoRequest);
  return basic.Authentication();
}

TEST(PxBasicAuthentication, EncodesTheCredentialsInTheChallengesCharset) {
  struct Case {
    const char* Challenge;
    const char* User;
    const char* Password;
    const char* Expected;
  } cases[] = {
      {R"(Basic realm="WallyWorld")", "Aladdin", "open sesame",
       "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      // The scheme word in any case; ISO-8859-1 without a charset.
      {R"(basic realm="x")", "jürgen", "pä", "Basic avxyZ2VuOnDk"},
      {R"(Basic realm="x", charset="UTF-8")", "jürgen", "pä", "Basic asO8cmdlbjpww6Q="},
      {R"(Basic realm="x", accept-charset=utf-8)", "jürgen", "pä", "Basic asO8cmdlbjpww6Q="},
      {R"(Basic realm="x", enc=UTF-8)", "jürgen", "pä", "Basic asO8cmdlbjpww6Q="},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BasicAnswer(c.Challenge, c.User, c.Password), c.Expected) << c.Challenge;
}

TEST(PxBasicAuthentication, ReadsTheRealmAndStepsAsTheClientExpects) {
  TPxBasicAuthentication basic;
  EXPECT_EQ(basic.Steps(), 1);
  EXPECT_FALSE(basic.KeepAlive());
  // Before any challenge the credentials are 8-bit text.
  basic.SetUserName("u");
  basic.SetPassword("p");
  EXPECT_EQ(basic.Authentication(), "Basic dTpw");

  TStringList values;
  values.Add(R"(Digest realm="other")");
  values.Add(R"(Basic realm="say \"hi\"")");
  basic.SetAuthParams(values);
  EXPECT_EQ(basic.Next(), TPxAuthWhatsNext::wnDoRequest);
  EXPECT_EQ(basic.Realm(), R"(say "hi")");
  // Basic never moves its step: a loop of refusals is ended by the client's retry limit.
  EXPECT_EQ(basic.Next(), TPxAuthWhatsNext::wnDoRequest);
  EXPECT_EQ(basic.CurrentStep(), 0);

  basic.SetUserName("");
  EXPECT_EQ(basic.Username(), "");
  EXPECT_EQ(basic.Next(), TPxAuthWhatsNext::wnAskTheProgram);
}

// Puts the registry back as it was when the test started.
class RegistryGuard {
 public:
  RegistryGuard() {
    for (const std::string& name : RegisteredAuthenticationMethods())
      FSaved.emplace_back(name, FindAuthClass(name));
  }
  ~RegistryGuard() {
    for (const std::string& name : RegisteredAuthenticationMethods())
      UnregisterAuthenticationMethod(name);
    for (const auto& [name, authClass] : FSaved) RegisterAuthenticationMethod(name, authClass);
  }

 private:
  std::vector<std::pair<std::string, TPxAuthenticationClass>> FSaved;
};

TEST(PxAuthenticationRegistry, KeepsRegistrationOrderAndReplacesInPlace) {
  RegistryGuard guard;
  std::vector<std::string> names = RegisteredAuthenticationMethods();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names.front(), "Basic");
  EXPECT_EQ(names.back(), "Digest");
  EXPECT_EQ(FindAuthClass("bAsIc"), TPxAuthentication::ClassOf<TPxBasicAuthentication>());
  EXPECT_EQ(FindAuthClass("Unknown"), nullptr);

  auto digestClass = TPxAuthentication::ClassOf<TPxDigestAuthentication>();
  RegisterAuthenticationMethod("basic", digestClass);
  EXPECT_EQ(RegisteredAuthenticationMethods(), names);  // the line keeps its name and place
  EXPECT_EQ(FindAuthClass("Basic"), digestClass);
  auto made = FindAuthClass("Basic")();
  EXPECT_NE(dynamic_cast<TPxDigestAuthentication*>(made.get()), nullptr);

  RegisterAuthenticationMethod("Custom", digestClass);
  EXPECT_EQ(RegisteredAuthenticationMethods().back(), "Custom");
  UnregisterAuthenticationMethod("BASIC");  // the first line, in another case
  UnregisterAuthenticationMethod("never-registered");
  std::vector<std::string> after = RegisteredAuthenticationMethods();
  EXPECT_EQ(after.size(), names.size());
  EXPECT_EQ(after.front(), names[1]);
  EXPECT_EQ(FindAuthClass("Basic"), nullptr);
  EXPECT_EQ(after.back(), "Custom");
}

TEST(PxAuthenticationManager, KeepsIndependentCopiesOfEveryExchange) {
  TPxAuthenticationManager manager;
  TPxBasicAuthentication basic;
  basic.SetUserName("alice");
  basic.SetPassword("secret");
  TPxURI uri("http://alice:pw@example.org:8080/a/b.html?x=1");
  manager.AddAuthentication(basic, uri);
  basic.SetUserName("bob");
  manager.AddAuthentication(basic, uri);

  auto& items = manager.Authentications();
  ASSERT_EQ(items.Count(), 2);  // the same URL again is a second item
  EXPECT_EQ(items.Owner(), &manager);
  EXPECT_EQ(items.Items(0)->URL().URI(), "http://example.org:8080/a/b.html?x=1");
  // The header lines of the object's Params, as they were when the exchange was added.
  EXPECT_EQ(items.Items(0)->Params().Text(), "Username: alice\r\nPassword: secret\r\n");
  EXPECT_EQ(items.Items(1)->Params().Text(), "Username: bob\r\nPassword: secret\r\n");

  TPxAuthenticationItem* copy = items.Add();
  copy->Assign(*items.Items(0));
  items.Items(0)->Params().Clear();
  EXPECT_EQ(copy->Params().Text(), "Username: alice\r\nPassword: secret\r\n");
  EXPECT_EQ(copy->URL().Host(), "example.org");
}

}  // namespace
}  // namespace Praxo
