// Authentication challenges as a server sends them: read by the Basic, Digest and NTLM schemes,
// which answer from them. An answer never holds a line break or NUL, and NTLM reads only a real
// challenge message.
#include "FuzzCommon.h"
#include "Protocols/auth/PxAuthentication.h"
#include "Protocols/auth/PxAuthenticationDigest.h"
#include "Protocols/auth/PxAuthenticationNTLM.h"
#include "Protocols/auth/PxNTLM.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

using namespace Praxo;

namespace {

void CheckAnswer(const std::string& answer) {
  PraxoFuzz::Check(answer.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                   "an answer holds a line break or NUL", answer);
}

void Answer(TPxAuthentication& auth, const TStringList& challenges) {
  auth.SetUserName("user");
  auth.SetPassword("password");
  auth.SetRequest("GET", "/index.html");
  auth.SetAuthParams(challenges);
  for (int step = 0; step < 4; ++step) {
    if (auth.Next() != TPxAuthWhatsNext::wnDoRequest) break;
    CheckAnswer(auth.Authentication());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view text = PraxoFuzz::AsText(data, size);
  TStringList challenges;
  for (std::string line : {std::string("Basic "), std::string("Digest "), std::string("NTLM ")})
    challenges.Add(line.append(text));
  (void)PxAuthentication::ParseChallengeParams(text);

  TPxBasicAuthentication basic;
  Answer(basic, challenges);
  try {
    TPxDigestAuthentication digest;
    Answer(digest, challenges);
  } catch (const EPxInvalidAlgorithm&) {
  } catch (const EPxDigestInvalidValue&) {
  }
  try {
    TPxNTLMAuthentication ntlm;
    Answer(ntlm, challenges);
  } catch (const EAbort&) {
  } catch (const EPxOSSLCouldNotLoadSSLLibrary&) {
  }
  // The raw bytes as a decoded challenge message.
  std::uint8_t nonce[8];
  (void)PxNTLM::ReadType2Nonce(TPxBytes(data, data + size), nonce);
  return 0;
}
