// The mechanisms against a real SASL server: gsasl --server behind the AUTH shim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocols/auth/PxSASLDigest.h"
#include "Protocols/auth/PxSASLLogin.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "PxSASLPeerShim.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// One gsasl server process per AUTH command; each line gsasl writes goes to the client as a
// continuation and the client's line back to gsasl. gsasl reads one more line after its last
// step, so every exchange ends with a continuation that the client answers; its exit status is
// the verdict.
constexpr const char* Exchange = R"(
import subprocess, sys
user, password = sys.argv[1], sys.argv[2]
def exchange(f, send, words):
    gsasl = subprocess.Popen(
        ['gsasl', '--server', '--quiet', '-d', '--mechanism=' + words[1],
         '--authentication-id=' + user, '--password=' + password, '--realm=localhost',
         '--service=smtp', '--hostname=localhost'],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        gsasl.stdout.readline()  # the mechanism's name
        pending = words[2] if len(words) > 2 else None
        out = gsasl.stdout.readline()
        while out:
            if pending is not None:
                answer, pending = pending, None
            else:
                send('334 ' + out.strip())
                answer = f.readline().decode().rstrip('\r\n')
            gsasl.stdin.write(answer + '\n')
            gsasl.stdin.flush()
            out = gsasl.stdout.readline()
        return gsasl.wait(timeout=20) == 0
    finally:
        if gsasl.poll() is None:
            gsasl.kill()
            gsasl.wait()
)";

class TGsaslPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FShim = new PxTest::BackgroundProcess({PxTest::Python, "-c", PxSASLPeerTest::Shim(Exchange), "tim", "tanstaaf"});
    FPort = static_cast<std::uint16_t>(std::stoi(FShim->ReadLine()));
  }
  static void TearDownTestSuite() {
    delete FShim;
    FShim = nullptr;
  }

  static bool LoginWith(TPxSASLUserPass& mechanism, const std::string& password) {
    return PxSASLPeerTest::LoginWith(FPort, mechanism, password);
  }

  // The right password logs in, a wrong one is refused.
  static void ExpectPasswordChecked(TPxSASLUserPass& mechanism) {
    EXPECT_TRUE(LoginWith(mechanism, "tanstaaf")) << mechanism.GetServiceName();
    EXPECT_FALSE(LoginWith(mechanism, "wrong")) << mechanism.GetServiceName();
  }

  static inline PxTest::BackgroundProcess* FShim = nullptr;
  static inline std::uint16_t FPort = 0;
};

}  // namespace

TEST_F(TGsaslPeer, Plain) {
  TPxSASLPlain plain;
  ExpectPasswordChecked(plain);
}

TEST_F(TGsaslPeer, Login) {
  TPxSASLLogin login;
  ExpectPasswordChecked(login);
}

TEST_F(TGsaslPeer, CramMD5) {
  TPxSASLCRAMMD5 cram;
  ExpectPasswordChecked(cram);
}

TEST_F(TGsaslPeer, DigestMD5) {
  TPxSASLDigest digest;
  ExpectPasswordChecked(digest);
  digest.SetAuthzid("tim");
  EXPECT_TRUE(LoginWith(digest, "tanstaaf"));
}
