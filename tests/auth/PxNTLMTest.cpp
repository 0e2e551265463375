// The library's own NTLM messages: their layout decoded field by field, the LM and NT responses
// beside python3-ntlm-auth's, the scheme's three steps and the refusal of garbled challenges.
#include "Protocols/auth/PxNTLM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Protocols/auth/PxAuthenticationNTLM.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "PxTestEnv.h"
#include "PxTestProcess.h"
#include "rtl/PxConvert.h"

namespace Praxo {
namespace {

// Reads two bytes in little-endian order: 05 82 gives 0x8205. at() throws on an offset past the
// end, so a message that is too short fails the test instead of being read out of bounds.
std::uint32_t Get16(const TPxBytes& m, std::size_t at) {
  return m.at(at) | (m.at(at + 1) << 8);
}
// Builds on Get16 with the low half first, so the bytes 05 82 00 00 give 0x8205.
std::uint32_t Get32(const TPxBytes& m, std::size_t at) {
  return Get16(m, at) | (Get16(m, at + 2) << 16);
}

// A security buffer of a message: both lengths equal, the bytes within the message.
TPxBytes Buffer(const TPxBytes& m, std::size_t at) {
  // The buffer takes eight bytes of the header: the length at +0, the same length again at +2 and
  // a four-byte offset, counted from the start of the message, at +4.
  EXPECT_EQ(Get16(m, at), Get16(m, at + 2)) << "lengths at " << at;
  std::size_t length = Get16(m, at), offset = Get32(m, at + 4);
  EXPECT_LE(offset + length, m.size()) << "buffer at " << at;
  // EXPECT_LE records the failure but does not return, so this check keeps the iterators below
  // within the message.
  if (offset + length > m.size()) return {};
  return TPxBytes(m.begin() + offset, m.begin() + offset + length);
}

// Two lower-case digits for each byte, 0x0a as "0a", because the results are compared with the
// output of Python's hexlify.
std::string Hex(const TPxBytes& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += LowerCase(IntToHex(b, 2));
  return text;
}

// Adds a zero byte after each character, which is UTF-16LE for ASCII alone: "User" becomes eight
// bytes. Domains, users and hosts in these tests must therefore stay ASCII; the password with
// umlauts does not pass through here.
std::string Utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

std::string Text(const TPxBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A challenge message (type 2) with the nonce: 48 bytes, flags Unicode, request target and NTLM.
TPxBytes Challenge(const std::uint8_t (&nonce)[8]) {
  TPxBytes m(48, 0);
  // The explicit length keeps the closing NUL, which belongs to the eight-byte signature and would
  // be lost if the literal were taken as a C string.
  std::string signature("NTLMSSP\0", 8);
  std::copy(signature.begin(), signature.end(), m.begin());
  m[8] = 2;
  // The flags are a little-endian field at 20, so these two bytes read as 0x8205.
  m[20] = 0x05;
  m[21] = 0x82;
  // The nonce fills bytes 24 to 31, so the first 32 bytes of the message already hold all of it.
  std::copy(nonce, nonce + 8, m.begin() + 24);
  return m;
}

TEST(PxNTLM, NegotiateMessageHasThePartsLayout) {
  struct Case {
    const char* Domain;
    const char* Host;
  } cases[] = {{"corp", "ws-01"}, {"", "host"}, {"", ""}};
  for (const auto& c : cases) {
    TPxBytes m = TPxDecoderMIME::DecodeBytes(PxNTLM::BuildType1Message(c.Domain, c.Host));
    ASSERT_GE(m.size(), 32u);
    EXPECT_EQ(Text(TPxBytes(m.begin(), m.begin() + 8)), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(Get32(m, 8), 1u);
    EXPECT_EQ(Get32(m, 12), 0xB207u);
    EXPECT_EQ(Get32(m, 20), 32u);  // the domain right after the header, even when empty
    EXPECT_EQ(Text(Buffer(m, 16)), UpperCase(c.Domain));
    // The host follows the domain without a gap: for "corp" it starts at 32 + 4 = 36, and with
    // "ws-01" the message ends at 41. Names here are one byte a character, while the type 3
    // message carries them as UTF-16.
    EXPECT_EQ(Get32(m, 28), 32 + std::string(c.Domain).size());
    EXPECT_EQ(Text(Buffer(m, 24)), UpperCase(c.Host));
    EXPECT_EQ(m.size(), 32 + std::string(c.Domain).size() + std::string(c.Host).size());
  }
}

// An OpenSSL configuration with the legacy provider, where Python's hashlib finds MD4.
const std::string& LegacyOpenSSLConf() {
  // Both statics are set up on the first call and live until the program ends, so each later
  // Python run finds the same file. dir comes first because the initializer of path writes into
  // it.
  static PxTest::TempDir dir;
  static const std::string path = [] {
    PxTest::WriteFile(dir.File("openssl.cnf"),
                      "openssl_conf = openssl_init\n[openssl_init]\nproviders = providers\n"
                      "[providers]\ndefault = active\nlegacy = active\n[active]\nactivate = 1\n");
    return dir.File("openssl.cnf");
  }();
  return path;
}

// The LM and NT responses python3-ntlm-auth computes (ntlm_compatibility 0) for the inputs.
std::vector<std::string> PeerResponses(const std::string& user, const std::string& password,
                                       const std::string& domain, const TPxBytes& challenge) {
  // The variable has to be set before Python starts, since the child process inherits it. The NT
  // response needs MD4, which OpenSSL 3 offers through its legacy provider.
  PxTest::ScopedEnv conf("OPENSSL_CONF", LegacyOpenSSLConf().c_str());
  // The challenge travels as hexadecimal because a command-line argument cannot carry its zero
  // bytes.
  auto result = PxTest::RunPython(R"PY(
import sys, binascii
from ntlm_auth.compute_response import ComputeResponse
from ntlm_auth.messages import ChallengeMessage
user, password, domain, challenge = sys.argv[1:5]
cr = ComputeResponse(user, password, domain, ChallengeMessage(binascii.unhexlify(challenge)), 0)
lm = cr.get_lm_challenge_response()
nt = cr.get_nt_challenge_response(lm)[0]
print(binascii.hexlify(lm).decode(), binascii.hexlify(nt).decode())
)PY",
                                  {user, password, domain, Hex(challenge)});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  std::vector<std::string> words;
  // The script prints both responses on one line with a space between them. Each Fetch takes a
  // word off the front of rest, which ends the loop, and Trim drops the line break left on the
  // last word.
  for (std::string rest = result.Out; !rest.empty();) {
    std::string word = Fetch(rest, " ");
    words.push_back(Trim(word));
  }
  return words;
}

TEST(PxNTLM, AuthenticateMessageMatchesThePeersResponses) {
  ASSERT_TRUE(PxNTLM::NTLMFunctionsLoaded());
  struct Case {
    const char* Domain;
    const char* User;
    const char* Password;
    bool CompareLM;  // the peer upper-cases beyond a to z, the library does not
  } cases[] = {
      {"Domain", "User", "Password", true},  // MS-NLMP 4.2.2
      {"", "alice", "SecREt01", true},
      {"corp", "bob", "a password longer than fourteen", true},
      {"CORP", "carol", "", true},
      {"CORP", "dave", "pässwörd", false},
  };
  const std::uint8_t nonce[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Password);
    TPxBytes m = TPxDecoderMIME::DecodeBytes(
        PxNTLM::BuildType3Message(c.Domain, "Host-1", c.User, c.Password, nonce));
    ASSERT_GE(m.size(), 64u);
    EXPECT_EQ(Text(TPxBytes(m.begin(), m.begin() + 8)), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(Get32(m, 8), 3u);
    EXPECT_EQ(Get32(m, 60), 0x18205u);
    // The data begins right after the 64-byte header: 24 bytes of LM response at 64, 24 bytes of
    // NT response at 88, then the domain at 112.
    EXPECT_EQ(Get32(m, 16), 64u);
    TPxBytes lm = Buffer(m, 12), nt = Buffer(m, 20);
    EXPECT_EQ(Get32(m, 24), 64 + 24u);
    EXPECT_EQ(Get32(m, 32), 64 + 48u);
    EXPECT_EQ(Text(Buffer(m, 28)), Utf16(UpperCase(c.Domain)));
    // The user name keeps its case, while the domain and the host are sent in upper case.
    EXPECT_EQ(Text(Buffer(m, 36)), Utf16(c.User));
    EXPECT_EQ(Text(Buffer(m, 44)), Utf16("HOST-1"));
    // No session key: an empty buffer at the end of the message.
    EXPECT_EQ(Get16(m, 52), 0u);
    EXPECT_EQ(Get32(m, 56), m.size());
    auto peer = PeerResponses(c.User, c.Password, c.Domain, Challenge(nonce));
    // Fatal, because peer is indexed below and a failed Python run leaves fewer than two words.
    ASSERT_EQ(peer.size(), 2u);
    if (c.CompareLM) {
      EXPECT_EQ(Hex(lm), peer[0]);
    }
    EXPECT_EQ(Hex(nt), peer[1]);
  }
  // MS-NLMP's own figures for the password "Password".
  TPxBytes m = TPxDecoderMIME::DecodeBytes(
      PxNTLM::BuildType3Message("Domain", "COMPUTER", "User", "Password", nonce));
  // These fixed values hold even if the peer and the library were to agree on a wrong result. The
  // other host name makes no difference, as these responses depend on the password and the nonce.
  EXPECT_EQ(Hex(Buffer(m, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(Hex(Buffer(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(PxNTLM, ReadsTheNonceOnlyFromAChallengeMessage) {
  const std::uint8_t nonce[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TPxBytes good = Challenge(nonce);
  TPxBytes other = good;
  other[8] = 3;
  TPxBytes unsigned_ = good;
  unsigned_[0] = 'X';
  // The signature and the type are each broken alone in an otherwise good message. The two cut
  // messages mark the length limit: 32 bytes end with the nonce, 31 lose its last byte.
  struct Case {
    TPxBytes Message;
    bool Read;
  } cases[] = {
      {good, true},
      {TPxBytes(good.begin(), good.begin() + 32), true},  // the nonce is all that is read
      {TPxBytes(good.begin(), good.begin() + 31), false},
      {{}, false},
      {other, false},
      {unsigned_, false},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a nonce left from an earlier one cannot pass for a fresh read.
    std::uint8_t got[8] = {};
    EXPECT_EQ(PxNTLM::ReadType2Nonce(c.Message, got), c.Read) << c.Message.size();
    if (c.Read) {
      EXPECT_EQ(TPxBytes(got, got + 8), TPxBytes(nonce, nonce + 8));
    }
  }
}

TEST(PxNTLMAuthentication, RunsItsThreeStepsAndRefusesGarbledChallenges) {
  TPxNTLMAuthentication auth;
  EXPECT_EQ(auth.Steps(), 3);
  EXPECT_TRUE(auth.KeepAlive());
  EXPECT_EQ(auth.Next(), TPxAuthWhatsNext::wnAskTheProgram);  // no user name yet
  // The name is split at the backslash: CORP turns up as the domain of the type 1 message and
  // alice as the user of the type 3 message.
  auth.SetUserName("CORP\\alice");
  auth.SetPassword("SecREt01");
  EXPECT_EQ(auth.Authentication(), "");  // step 0 answers nothing
  ASSERT_EQ(auth.Next(), TPxAuthWhatsNext::wnDoRequest);
  std::string negotiate = auth.Authentication();
  // rfind with position 0 tests for the prefix, whose five characters are cut off before decoding.
  ASSERT_EQ(negotiate.rfind("NTLM ", 0), 0u);
  TPxBytes type1 = TPxDecoderMIME::DecodeBytes(negotiate.substr(5));
  EXPECT_EQ(Text(Buffer(type1, 16)), "CORP");
  EXPECT_EQ(Text(Buffer(type1, 24)), UpperCase(PxGlobalProtocols::PraxoComputerName()));
  EXPECT_EQ(auth.Authentication(), negotiate);  // built again, the step unchanged

  const std::uint8_t nonce[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  // Basic stands first in the list, so the scheme has to pick out its own challenge.
  auth.SetAuthParams(
      TStringList{"Basic realm=\"x\"", "NTLM " + TPxEncoderMIME::EncodeBytes(Challenge(nonce))});
  ASSERT_EQ(auth.Next(), TPxAuthWhatsNext::wnDoRequest);
  std::string answer = auth.Authentication();
  ASSERT_EQ(answer.rfind("NTLM ", 0), 0u);
  TPxBytes type3 = TPxDecoderMIME::DecodeBytes(answer.substr(5));
  EXPECT_EQ(Text(Buffer(type3, 36)), Utf16("alice"));
  auto peer = PeerResponses("alice", "SecREt01", "CORP", Challenge(nonce));
  ASSERT_EQ(peer.size(), 2u);
  // The NT response depends on the nonce, so a match shows that it was taken from the challenge
  // just set.
  EXPECT_EQ(Hex(Buffer(type3, 20)), peer[1]);
  EXPECT_EQ(auth.CurrentStep(), 2);
  EXPECT_EQ(auth.Next(), TPxAuthWhatsNext::wnDoRequest);  // refused again: a request without
  EXPECT_EQ(auth.Authentication(), "");                   // credentials
  EXPECT_EQ(auth.Next(), TPxAuthWhatsNext::wnFail);
  EXPECT_EQ(auth.CurrentStep(), 0);

  // Challenges that are no NTLM challenge message: reset and a silent abort, nothing sent.
  TPxBytes shortOne = Challenge(nonce);
  // Twenty bytes keep the signature and the type but end before the nonce.
  shortOne.resize(20);
  TPxBytes typeThree = Challenge(nonce);
  typeThree[8] = 3;
  for (std::string challenge :
       {std::string("NTLM"), "NTLM " + TPxEncoderMIME::EncodeBytes(shortOne),
        "NTLM " + TPxEncoderMIME::EncodeBytes(typeThree), std::string("NTLM !!!!")}) {
    // Each challenge gets a fresh object led through the same calls as above: one Next for the
    // negotiate step, then the challenge, then another Next to take it up.
    TPxNTLMAuthentication garbled;
    garbled.SetUserName("bob");
    garbled.Next();
    garbled.SetAuthParams(TStringList{challenge});
    garbled.Next();
    EXPECT_THROW(garbled.Authentication(), EAbort) << challenge;
    EXPECT_EQ(garbled.CurrentStep(), 0);
  }
}

}  // namespace
}  // namespace Praxo
