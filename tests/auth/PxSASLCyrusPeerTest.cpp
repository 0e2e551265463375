// DIGEST-MD5 against Cyrus SASL's sample server with a user database of the test's own, behind
// the AUTH shim; the server's "Negotiation complete" is the shim's verdict.
#include <gtest/gtest.h>

#include <string>

#include "Protocols/auth/PxSASLDigest.h"
#include "PxSASLPeerShim.h"
#include "PxTestProcess.h"

using namespace Praxo;

namespace {

// One sample server process per AUTH command: each "S:" line it writes goes to the client as a
// continuation and the client's line back as a "C:" line.
constexpr const char* Exchange = R"(
import base64, os, subprocess, sys
env = dict(os.environ, SASL_CONF_PATH=sys.argv[1])
def exchange(f, send, words):
    if len(words) != 2:
        return False
    server = subprocess.Popen(
        ['stdbuf', '-o0', '/usr/sbin/sasl-sample-server', '-s', 'smtp', '-m', words[1],
         '-d', 'localhost'],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        text=True, env=env)
    try:
        first = True
        for out in server.stdout:
            if out.startswith('Negotiation complete'):
                return True  # what follows is the sample's own message exchange
            if not out.startswith('S: '):
                continue
            if first:  # the mechanism list: the client's choice is the command's
                first = False
                server.stdin.write('C: ' + base64.b64encode(words[1].encode()).decode() + '\n')
                server.stdin.flush()
                continue
            send('334 ' + out[3:].strip())
            answer = f.readline().decode().rstrip('\r\n')
            server.stdin.write('C: ' + answer + '\n')
            server.stdin.flush()
        return False
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
)";

class TCyrusPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FDir = new PxTest::TempDir;
    const std::string db = FDir->File("sasldb");
    PxTest::ProcessResult made = PxTest::RunProcess(
        {"/usr/sbin/saslpasswd2", "-f", db, "-p", "-c", "-u", "localhost", "tim"}, "tanstaaf");
    ASSERT_EQ(made.ExitCode, 0) << made.Err;
    PxTest::WriteFile(FDir->File("sample.conf"),
                      "pwcheck_method: auxprop\nauxprop_plugin: sasldb\nsasldb_path: " + db +
                          "\nmech_list: DIGEST-MD5\n");
    FShim = new PxTest::BackgroundProcess({PxTest::Python, "-c", PxSASLPeerTest::Shim(Exchange), FDir->Path()});
    FPort = static_cast<std::uint16_t>(std::stoi(FShim->ReadLine()));
  }
  static void TearDownTestSuite() {
    delete FShim;
    FShim = nullptr;
    delete FDir;
    FDir = nullptr;
  }

  static bool LoginWith(TPxSASLUserPass& mechanism, const std::string& password) {
    return PxSASLPeerTest::LoginWith(FPort, mechanism, password);
  }

  static inline PxTest::TempDir* FDir = nullptr;
  static inline PxTest::BackgroundProcess* FShim = nullptr;
  static inline std::uint16_t FPort = 0;
};

}  // namespace

TEST_F(TCyrusPeer, DigestMD5) {
  // The server offers every protection ("auth,auth-int,auth-conf") and md5-sess.
  TPxSASLDigest digest;
  EXPECT_TRUE(LoginWith(digest, "tanstaaf"));
  EXPECT_FALSE(LoginWith(digest, "wrong"));
}
