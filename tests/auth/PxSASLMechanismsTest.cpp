// The answers of each SASL mechanism: the RFCs' examples, digests checked against Python's
// hmac and hashlib, readiness, and the refusals of DIGEST-MD5.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Protocols/auth/PxSASLAnonymous.h"
#include "Protocols/auth/PxSASLDigest.h"
#include "Protocols/auth/PxSASLExternal.h"
#include "Protocols/auth/PxSASLLogin.h"
#include "Protocols/auth/PxSASLOTP.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASLSKey.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxSASL_CRAM_SHA1.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/hashes/PxOTPCalculator.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// The RFC 2831 example's challenge (section 4).
constexpr const char* RFC2831Challenge =
    "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,"
    "charset=utf-8";

// DIGEST-MD5 with the client nonce fixed, as the RFC examples need.
class TFixedDigest : public TPxSASLDigest {
 public:
  // The default is the client nonce of the RFC's IMAP example, which the expected responses below
  // are computed with.
  std::string CNonce = "OA6MHXh6VqTrRk";

 protected:
  // Replaces the one random input; parsing, hashing and the layout of the answer remain the
  // library's.
  std::string MakeCNonce() override { return CNonce; }
};

// The directives of an answer, quoted values as they stand.
std::map<std::string, std::string> Directives(const std::string& answer) {
  // Meant for well-formed answers: each directive needs its "=", and each opening quote its
  // closing one. If a name occurs twice, the later value wins.
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < answer.size()) {
    std::size_t eq = answer.find('=', at);
    std::string name = answer.substr(at, eq - at);
    std::size_t end = eq + 1;
    // A quoted value may hold commas, so its end is found by its closing quote. A backslash skips
    // two characters, which keeps the escaped quote in "ch\"ris" from ending the value early.
    if (answer[end] == '"') {
      ++end;
      while (answer[end] != '"') end += answer[end] == '\\' ? 2 : 1;
      ++end;
    } else {
      end = answer.find(',', end);
      if (end == std::string::npos) end = answer.size();
    }
    // The value keeps its quotes, so callers can check the quoting too. For
    // "nc=00000001,cnonce=..." the "=" is at 2 and the comma at 11, which gives the 8 characters
    // from 3 on; the next name starts at 12.
    out[name] = answer.substr(eq + 1, end - eq - 1);
    at = end + 1;
  }
  return out;
}

// A provider with its credentials.
struct TCredentials : TPxUserPassProvider {
  // Mechanisms keep a pointer to the provider, so it has to outlive their use, and a later
  // SetUsername or SetPassword takes effect in the next answer.
  TCredentials(const std::string& user, const std::string& password) {
    SetUsername(user);
    SetPassword(password);
  }
};

// The mechanisms that name the user first: in the initial response and in the first answer.
void ExpectUserFirst(TPxSASL& mechanism, const std::string& user) {
  std::string initial;
  EXPECT_TRUE(mechanism.TryStartAuthenticate("h", "imap", initial)) << mechanism.GetServiceName();
  EXPECT_EQ(initial, user) << mechanism.GetServiceName();
  // The prompt asks for a password on purpose: the first answer is the user name whatever the
  // server's text says.
  EXPECT_EQ(mechanism.StartAuthenticate("Password:", "h", "imap"), user)
      << mechanism.GetServiceName();
}

// Runs the FIPS hook answering true for the scope.
struct TScopedFIPSMode {
  // The hook is global, so the old one is kept and put back by the destructor, even when a failed
  // assertion leaves the scope early.
  TScopedFIPSMode() : FOld(PxFIPS::GetFIPSMode) {
    PxFIPS::GetFIPSMode = [] { return true; };
  }
  ~TScopedFIPSMode() { PxFIPS::GetFIPSMode = FOld; }
  PxFIPS::TGetFIPSMode FOld;
};

}  // namespace

TEST(PxSASLMechanisms, PlainFields) {
  struct TCase {
    const char* User;
    const char* LoginAs;
    // A std::string with an explicit length, because the fields are parted by NULs: "\0alice\0pw"
    // has 1 + 5 + 1 + 2 = 9 characters. In the last case the empty user name is replaced by the
    // LoginAs value, so boss appears twice.
    std::string Answer;
  };
  const TCase cases[] = {
      {"alice", "", std::string("\0alice\0pw", 9)},
      {"alice", "boss", std::string("boss\0alice\0pw", 13)},
      {"", "boss", std::string("boss\0boss\0pw", 12)},
  };
  for (const TCase& c : cases) {
    TCredentials provider(c.User, "pw");
    TPxSASLPlain plain;
    plain.SetUserPassProvider(&provider);
    plain.SetLoginAs(c.LoginAs);
    std::string initial;
    ASSERT_TRUE(plain.TryStartAuthenticate("host", "smtp", initial));
    EXPECT_EQ(initial, c.Answer);
    // The same bytes are expected whether they go with the command or as the answer to an empty
    // challenge.
    EXPECT_EQ(plain.StartAuthenticate("", "host", "smtp"), c.Answer);
  }
}

TEST(PxSASLMechanisms, SimpleAnswers) {
  TCredentials provider("tim", "tanstaaftanstaaf");

  TPxSASLLogin login;
  login.SetUserPassProvider(&provider);
  ExpectUserFirst(login, "tim");
  // After the user name the password follows, even though this prompt asks for the user name
  // again.
  EXPECT_EQ(login.ContinueAuthenticate("Username:", "h", "smtp"), "tanstaaftanstaaf");
  EXPECT_EQ(login.SecurityLevel(), 200u);

  std::string initial;
  TPxSASLAnonymous anonymous;
  anonymous.SetTraceInfo("tim@example.org");
  EXPECT_TRUE(anonymous.TryStartAuthenticate("h", "smtp", initial));
  EXPECT_EQ(initial, "tim@example.org");
  // The trace text is all this mechanism has to say; a further challenge gets an empty answer.
  EXPECT_EQ(anonymous.ContinueAuthenticate("x", "h", "smtp"), "");

  TPxSASLExternal external;
  external.SetAuthorizationIdentity("boss");
  EXPECT_EQ(external.StartAuthenticate("", "h", "smtp"), "boss");

  // RFC 2195's example.
  TPxSASLCRAMMD5 cram;
  cram.SetUserPassProvider(&provider);
  // CRAM-MD5 has to digest the server's challenge, so there is nothing it could send in advance.
  EXPECT_FALSE(cram.TryStartAuthenticate("h", "imap", initial));
  // The answer is the user name, a space and the challenge's HMAC-MD5, keyed with the password, in
  // lower-case hexadecimal.
  EXPECT_EQ(cram.StartAuthenticate("<1896.697170952@postoffice.reston.mci.net>", "h", "imap"),
            "tim b913a602c7eda7a495b4e6e7334d3890");
  // An empty challenge gives an empty answer, without even the user name.
  EXPECT_EQ(cram.StartAuthenticate("", "h", "imap"), "");
}

TEST(PxSASLMechanisms, DigestsAgreeWithPython) {
  // CRAM-SHA1, CRAM-MD5 with an empty password and a challenge of every byte value, and
  // DIGEST-MD5 with an authorization identity and with escapes in its quoted values.
  const char* script = R"(
import hashlib, hmac
challenge = bytes(range(256))
print(hmac.new(b'tanstaaftanstaaf', b'<1896.697170952@postoffice.reston.mci.net>', hashlib.sha1).hexdigest())
print(hmac.new(b'', challenge, hashlib.md5).hexdigest())
def digest(user, realm, password, nonce, cnonce, uri, authzid):
    H = lambda b: hashlib.md5(b).digest()
    HEX = lambda b: hashlib.md5(b).hexdigest()
    a1 = H(f'{user}:{realm}:{password}'.encode()) + f':{nonce}:{cnonce}'.encode()
    if authzid:
        a1 += f':{authzid}'.encode()
    a2 = f'AUTHENTICATE:{uri}'.encode()
    return HEX(f'{HEX(a1)}:{nonce}:00000001:{cnonce}:auth:{HEX(a2)}'.encode())
print(digest('chris', 'elwood.innosoft.com', 'secret', 'OA6MG9tEQGm2hh', 'OA6MHXh6VqTrRk', 'imap/elwood.innosoft.com', 'boss'))
print(digest('ch"ris', 'a"b\\c', 'secret', 'n\\x', 'OA6MHXh6VqTrRk', 'smtp/mx', ''))
)";
  PxTest::ProcessResult python = PxTest::RunPython(script);
  // Fatal, because without the script's output the expected values would all be empty strings.
  ASSERT_EQ(python.ExitCode, 0) << python.Err;
  std::istringstream lines(python.Out);
  std::string cramSha1, cramEmpty, digestAuthzid, digestEscaped;
  // The lines are read in the order in which the script prints them, so a new print needs its
  // getline at the same place.
  std::getline(lines, cramSha1);
  std::getline(lines, cramEmpty);
  std::getline(lines, digestAuthzid);
  std::getline(lines, digestEscaped);

  TCredentials provider("tim", "tanstaaftanstaaf");
  TPxSASLCRAMSHA1 sha1;
  sha1.SetUserPassProvider(&provider);
  EXPECT_EQ(sha1.StartAuthenticate("<1896.697170952@postoffice.reston.mci.net>", "h", "imap"),
            "tim " + cramSha1);
  std::string everyByte;
  // An int counter, since one of eight bits could not reach 256. The result starts with a NUL, so
  // it must be handled by its length and not as a C string.
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  TPxSASLCRAMMD5 md5;
  // Called directly with an empty key; no provider is involved.
  EXPECT_EQ(md5.BuildKeydAuth("", everyByte), cramEmpty);

  provider.SetUsername("chris");
  provider.SetPassword("secret");
  TFixedDigest digest;
  digest.SetUserPassProvider(&provider);
  digest.SetAuthzid("boss");
  auto answer =
      Directives(digest.StartAuthenticate(RFC2831Challenge, "elwood.innosoft.com", "imap"));
  // The identity appears twice in effect: as a directive of its own and, as the script's a1 shows,
  // inside the hash. The next check would catch it missing from the latter.
  EXPECT_EQ(answer["authzid"], "\"boss\"");
  EXPECT_EQ(answer["response"], digestAuthzid);

  // Here the quote is a plain character of the name. It is hashed as it stands and gets its
  // backslash when it is written into the answer.
  provider.SetUsername("ch\"ris");
  digest.SetAuthzid("");
  // On the wire the realm reads a\"b\\c and stands for a"b\c. The escapes have to be removed
  // before hashing and put back when the value is sent, as the directive checks and the response
  // check below show together.
  answer = Directives(digest.StartAuthenticate(
      "nonce=\"n\\\\x\", realm=\"a\\\"b\\\\c\",algorithm=md5-sess", "mx", "smtp"));
  EXPECT_EQ(answer["username"], "\"ch\\\"ris\"");
  EXPECT_EQ(answer["realm"], "\"a\\\"b\\\\c\"");
  EXPECT_EQ(answer["nonce"], "\"n\\\\x\"");
  // An empty identity leaves the directive out altogether, and charset is returned if the
  // challenge named one, as in the RFC example, but not here.
  EXPECT_EQ(answer.count("authzid"), 0u);
  EXPECT_EQ(answer.count("charset"), 0u);
  EXPECT_EQ(answer["response"], digestEscaped);
}

TEST(PxSASLMechanisms, DigestRFC2831Example) {
  // The count 1 enters the hash as the eight digits 00000001, and the empty last argument means no
  // authorization identity.
  EXPECT_EQ(
      PxSASLDigest::CalcDigestResponse("chris", "secret", "elwood.innosoft.com", "OA6MG9tEQGm2hh",
                                       "OA6MHXh6VqTrRk", 1, "auth", "imap/elwood.innosoft.com", ""),
      "d388dad90d4bbd760a152321f2143af7");
  TCredentials provider("chris", "secret");
  TFixedDigest digest;
  digest.SetUserPassProvider(&provider);
  std::string initial;
  EXPECT_FALSE(digest.TryStartAuthenticate("elwood.innosoft.com", "imap", initial));
  // The whole text is compared, so the order of the directives and the choice of which are quoted
  // are fixed too. The host and the protocol are joined the other way round for digest-uri:
  // imap/elwood.innosoft.com.
  EXPECT_EQ(digest.StartAuthenticate(RFC2831Challenge, "elwood.innosoft.com", "imap"),
            "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\","
            "nonce=\"OA6MG9tEQGm2hh\",nc=00000001,cnonce=\"OA6MHXh6VqTrRk\","
            "digest-uri=\"imap/elwood.innosoft.com\","
            "response=d388dad90d4bbd760a152321f2143af7,qop=auth");
  // The server's rspauth step is answered with nothing.
  EXPECT_EQ(digest.ContinueAuthenticate("rspauth=ea40f60335c427b5527b84dbabcdfffd",
                                        "elwood.innosoft.com", "imap"),
            "");
}

TEST(PxSASLMechanisms, DigestChallengesAndRefusals) {
  TCredentials provider("chris", "secret");
  TFixedDigest digest;
  digest.SetUserPassProvider(&provider);
  auto qopOf = [&](const std::string& challenge) {
    return Directives(digest.StartAuthenticate(challenge, "mx", "smtp"))["qop"];
  };
  // Only authentication is offered, also where auth-int would be taken.
  EXPECT_EQ(qopOf("nonce=\"x\",qop=\"auth,auth-int\",algorithm=md5-sess"), "auth");
  // A challenge without qop counts as offering "auth".
  EXPECT_EQ(qopOf("nonce=\"x\",algorithm=md5-sess"), "auth");
  EXPECT_EQ(qopOf("nonce=\"x\",qop=\"auth-conf,auth\",algorithm=md5-sess"), "auth");

  // Returns the concrete class with its message, or "accepted". Exceptions from outside the digest
  // family are not caught and fail the test.
  auto refusal = [&](const std::string& challenge) -> std::string {
    try {
      digest.StartAuthenticate(challenge, "mx", "smtp");
    } catch (const EPxSASLDigestException& e) {
      return std::string(e.ClassName()) + ": " + e.what();
    }
    return "accepted";
  };
  // A list with auth-conf alone has an exception class of its own; auth-int alone, further down,
  // falls under the general challenge exception.
  EXPECT_EQ(refusal("nonce=\"x\",qop=\"auth-conf\",algorithm=md5-sess"),
            "EPxSASLDigestAuthConfNotSupported: auth-conf not yet supported.");
  EXPECT_EQ(refusal("nonce=\"x\",qop=\"auth\""),
            "EPxSASLDigestChallNoAlgorithm: missing algorithm in challange.");
  // An empty algorithm is treated like a missing one, while a value other than md5-sess, such as
  // md5 below, is refused as invalid.
  EXPECT_EQ(refusal("nonce=\"x\",algorithm=\"\""),
            "EPxSASLDigestChallNoAlgorithm: missing algorithm in challange.");
  EXPECT_EQ(refusal("nonce=\"x\",algorithm=md5"),
            "EPxSASLDigestChallInvalidAlg: invalid algorithm in challange.");
  // RFC 2831 2.1.1 aborts on these: no nonce, two nonces, a qop list without "auth".
  struct Abort {
    const char* challenge;
    const char* refusal;
  } aborts[] = {
      {"realm=\"r\",qop=\"auth\",algorithm=md5-sess",
       "EPxSASLDigestChallException: missing nonce in challenge."},
      {"nonce=\"x\",realm=\"r\",nonce=\"y\",algorithm=md5-sess",
       "EPxSASLDigestChallException: more than one nonce in challenge."},
      {"nonce=\"x\",NONCE=\"x\",algorithm=md5-sess",
       "EPxSASLDigestChallException: more than one nonce in challenge."},
      {"nonce=\"x\",qop=\"auth-int\",algorithm=md5-sess",
       "EPxSASLDigestChallException: challenge offers no authentication without a security "
       "layer."},
      {"nonce=\"x\",qop=\"\",algorithm=md5-sess",
       "EPxSASLDigestChallException: challenge offers no authentication without a security "
       "layer."},
      {"nonce=\"x\",qop=\"authx,auth-int\",algorithm=md5-sess",
       "EPxSASLDigestChallException: challenge offers no authentication without a security "
       "layer."},
  };
  // The table holds some finer points. Directive names ignore case, so NONCE is a second nonce
  // even with an equal value; an empty qop is refused although a missing one is accepted; and
  // "authx" must not pass for "auth", so list items are compared whole.
  for (const auto& a : aborts) EXPECT_EQ(refusal(a.challenge), a.refusal) << a.challenge;
  // An empty nonce is still a nonce.
  EXPECT_EQ(qopOf("nonce=\"\",qop=auth,algorithm=md5-sess"), "auth");

  // A line break or NUL in any value sent refuses the step, and the value is not shown.
  const std::string breaks[] = {"\r\n", "\n", std::string(1, '\0')};
  // The NUL is built with a count, since a string made from the literal "\0" would be empty and
  // test nothing.
  for (const std::string& brk : breaks) {
    EXPECT_EQ(refusal("nonce=\"x" + brk + "y\",algorithm=md5-sess"),
              "EPxSASLDigestException: DIGEST-MD5 value \"nonce\" holds a line break or NUL "
              "character");
    // The text after the break is easy to recognise, so the search below shows whether the error
    // message repeats the user name.
    provider.SetUsername("chris" + brk + "secretname");
    EXPECT_EQ(refusal("nonce=\"x\",algorithm=md5-sess").find("secretname"), std::string::npos);
    // Needed beside the search above, because "accepted" does not contain the name either.
    EXPECT_NE(refusal("nonce=\"x\",algorithm=md5-sess"), "accepted");
    // Restored before the charset check, so that a refusal there can come from the charset alone.
    provider.SetUsername("chris");
    EXPECT_NE(refusal("nonce=\"x\",algorithm=md5-sess,charset=\"utf" + brk + "8\""), "accepted")
        << "charset";
  }
  // The host is covered as well, since it becomes part of digest-uri.
  EXPECT_THROW(digest.StartAuthenticate("nonce=\"x\",algorithm=md5-sess", "m\nx", "smtp"),
               EPxSASLDigestException);
}

TEST(PxSASLMechanisms, DigestClientNonceIsRandom) {
  TCredentials provider("chris", "secret");
  // The library's own class and not TFixedDigest, so MakeCNonce is the real one.
  TPxSASLDigest digest;
  digest.SetUserPassProvider(&provider);
  const std::string challenge = "nonce=\"x\",algorithm=md5-sess";
  std::string first = Directives(digest.StartAuthenticate(challenge, "mx", "smtp"))["cnonce"];
  std::string second = Directives(digest.StartAuthenticate(challenge, "mx", "smtp"))["cnonce"];
  EXPECT_EQ(first.size(), 34u);  // 32 hexadecimal digits in quotes
  EXPECT_EQ(first.find_first_not_of("\"0123456789abcdef"), std::string::npos) << first;
  // The same object and the same challenge gave both answers, so the client nonce is made anew for
  // each answer and not once for each mechanism.
  EXPECT_NE(first, second);
}

TEST(PxSASLMechanisms, OneTimePasswordsOfRFC2289) {
  std::ifstream in(PRAXO_TEST_DATA_DIR "/rfc2289-vectors.tsv");
  ASSERT_TRUE(in) << "rfc2289-vectors.tsv";
  std::string line;
  // Has to be read off before the loop, or the column names would be taken for a vector.
  std::getline(in, line);  // the header
  int checked = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string method, phrase, seed, count, hex, words;
    std::getline(fields, method, '\t');
    std::getline(fields, phrase, '\t');
    std::getline(fields, seed, '\t');
    std::getline(fields, count, '\t');
    std::getline(fields, hex, '\t');
    std::getline(fields, words, '\t');
    TCredentials provider("tim", phrase);
    TPxSASLOTP otp;
    otp.SetUserPassProvider(&provider);
    if (count == "0") continue;  // nothing is left to send (refused below)
    // The challenge has the form "otp-md5 99 TeSt ext": method, count, seed and the extension
    // mark. The "word:" in front of the answer says that six words follow and not hexadecimal
    // digits.
    EXPECT_EQ(
        otp.ContinueAuthenticate("otp-" + method + " " + count + " " + seed + " ext", "h", "imap"),
        "word:" + words)
        << line;
    // S/Key works with MD4, so its challenge names no method and its answer has no prefix. The
    // spaces around the challenge must not disturb the parsing.
    if (method == "md4") {
      TPxSASLSKey skey;
      skey.SetUserPassProvider(&provider);
      EXPECT_EQ(skey.ContinueAuthenticate(" " + count + " " + seed + " ", "h", "imap"), words)
          << line;
    }
    ++checked;
  }
  // A file that held nothing but its header, or nothing but counts of 0, would otherwise pass
  // without a single comparison.
  EXPECT_GT(checked, 0);

  TCredentials provider("tim", "This is a test.");
  TPxSASLOTP otp;
  otp.SetUserPassProvider(&provider);
  ExpectUserFirst(otp, "tim");
  // Text that is no OTP challenge gets an empty answer and raises nothing, unlike the S/Key case
  // below.
  EXPECT_EQ(otp.ContinueAuthenticate("no challenge here", "h", "imap"), "");
  TPxSASLSKey skey;
  skey.SetUserPassProvider(&provider);
  ExpectUserFirst(skey, "tim");
  // A count that is not a number counts as 0, and the count 0 leaves nothing to send.
  EXPECT_THROW(skey.ContinueAuthenticate("x TeSt", "h", "imap"), EPxOTPError);

  // Counts beyond MaxCount (9999 unless set), the count 0 and seeds RFC 2289 does not allow are
  // refused by both mechanisms before any hashing.
  struct Case {
    // Each limit is tested from both sides: 9999 is answered and 10000 refused until MaxCount is
    // raised to it. A seed has 1 to 16 letters or digits: "TeSt567890abcdef" has 4 + 6 + 6 = 16,
    // and one more letter is too many.
    const char* count;
    const char* seed;
    // 0 means that the default stays in place; it is not passed to SetMaxCount.
    int maxCount;
    bool answered;
  } cases[] = {
      {"9999", "TeSt", 0, true},           {"10000", "TeSt", 0, false},
      {"10000", "TeSt", 10000, true},      {"2147483647", "TeSt", 0, false},
      {"0", "TeSt", 0, false},             {"99", "", 0, false},
      {"99", "Te_St", 0, false},           {"99", "TeSt567890abcdefg", 0, false},
      {"99", "TeSt567890abcdef", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.count) + " " + c.seed + " " + std::to_string(c.maxCount));
    TPxSASLOTP otp2;
    TPxSASLSKey skey2;
    EXPECT_EQ(otp2.MaxCount(), 9999);
    EXPECT_EQ(skey2.MaxCount(), 9999);
    if (c.maxCount) {
      otp2.SetMaxCount(c.maxCount);
      skey2.SetMaxCount(c.maxCount);
    }
    otp2.SetUserPassProvider(&provider);
    skey2.SetUserPassProvider(&provider);
    // Sent without the " ext" used above, which shows that the extension mark is not required.
    const std::string otpChallenge = std::string("otp-md4 ") + c.count + " " + c.seed;
    const std::string skeyChallenge = std::string(c.count) + " " + c.seed;
    if (c.answered) {
      // The expected words come from the library's own calculator, so this checks that count and
      // seed arrive there unchanged; the RFC's vectors above check the hashing.
      std::string words =
          TPxOTPCalculator::GenerateSixWordKey("md4", c.seed, "This is a test.", std::stoi(c.count));
      EXPECT_EQ(otp2.ContinueAuthenticate(otpChallenge, "h", "imap"), "word:" + words);
      EXPECT_EQ(skey2.ContinueAuthenticate(skeyChallenge, "h", "imap"), words);
    } else {
      EXPECT_THROW(otp2.ContinueAuthenticate(otpChallenge, "h", "imap"), EPxOTPError);
      EXPECT_THROW(skey2.ContinueAuthenticate(skeyChallenge, "h", "imap"), EPxOTPError);
    }
  }
}

TEST(PxSASLMechanisms, Readiness) {
  TPxUserPassProvider empty, named, passwordOnly;
  named.SetUsername("tim");
  passwordOnly.SetPassword("pw");
  TPxSASLPlain plain;
  TPxSASLLogin login;
  TPxSASLOTP otp;
  TPxSASLCRAMSHA1 sha1;
  TPxSASLSKey skey;
  TPxSASLCRAMMD5 md5;
  TPxSASLDigest digest;
  // These four need a provider with a user name or a password; either one alone is enough. The
  // other three go by the FIPS hook instead.
  TPxSASLUserPass* providerRule[] = {&plain, &login, &otp, &sha1};
  TPxSASLUserPass* fipsRule[] = {&skey, &md5, &digest};
  // The order covers the states one by one: no provider, an empty one, a name alone, a password
  // alone. The last provider stays attached after the loop.
  for (TPxSASLUserPass* m : providerRule) {
    EXPECT_FALSE(m->IsReadyToStart()) << m->GetServiceName();
    m->SetUserPassProvider(&empty);
    EXPECT_FALSE(m->IsReadyToStart()) << m->GetServiceName();
    m->SetUserPassProvider(&named);
    EXPECT_TRUE(m->IsReadyToStart()) << m->GetServiceName();
    m->SetUserPassProvider(&passwordOnly);
    EXPECT_TRUE(m->IsReadyToStart()) << m->GetServiceName();
  }
  // Takes away the provider left from the loop, so that LoginAs alone has to make PLAIN ready.
  plain.SetUserPassProvider(nullptr);
  plain.SetLoginAs("boss");
  EXPECT_TRUE(plain.IsReadyToStart());
  // Without a provider these are tried, and raise once they need the credentials.
  for (TPxSASLUserPass* m : fipsRule) EXPECT_TRUE(m->IsReadyToStart()) << m->GetServiceName();
  // Raised by the first answer already, which is the user name and needs the provider.
  EXPECT_THROW(skey.StartAuthenticate("", "h", "imap"), EPxUserPassProviderUnassigned);
  {
    TScopedFIPSMode fips;
    // These three rest on MD4 or MD5, which FIPS mode does not allow, so they are not even tried.
    for (TPxSASLUserPass* m : fipsRule) EXPECT_FALSE(m->IsReadyToStart()) << m->GetServiceName();
  }

  TPxSASLAnonymous anonymous;
  TPxSASLExternal external;
  // Neither takes a provider: what makes them ready is their own text, which is still empty here.
  EXPECT_FALSE(anonymous.IsReadyToStart());
  EXPECT_FALSE(external.IsReadyToStart());
  anonymous.SetTraceInfo("x");
  external.SetAuthorizationIdentity("y");
  EXPECT_TRUE(anonymous.IsReadyToStart());
  EXPECT_TRUE(external.IsReadyToStart());

  // A provider destroyed first is forgotten.
  {
    TPxUserPassProvider gone;
    gone.SetUsername("tim");
    // login outlives this provider, so the destructor of gone has to clear the pointer; otherwise
    // the next two checks would read a destroyed object.
    login.SetUserPassProvider(&gone);
  }
  EXPECT_EQ(login.UserPassProvider(), nullptr);
  // login held passwordOnly before, so this also shows that it does not fall back to an earlier
  // provider.
  EXPECT_FALSE(login.IsReadyToStart());

  TStringList offered{"PLAIN", "cram-md5"};
  // The offered name is in lower case and still matches, while a missing list, in the last check,
  // counts as offering nothing.
  EXPECT_TRUE(md5.IsAuthProtocolAvailable(&offered));
  EXPECT_FALSE(sha1.IsAuthProtocolAvailable(&offered));
  EXPECT_FALSE(plain.IsAuthProtocolAvailable(nullptr));
}
