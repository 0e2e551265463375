// DIGEST-MD5 against Cyrus SASL's sample server with a user database of the test's own, framed
// as an SMTP-style AUTH command server on loopback by a small Python shim: each "S:" line of
// the server goes to the client as a 334 challenge, each client line back as a "C:" line, and
// the server's "Negotiation complete" decides the final reply (235, else 535).
#include <gtest/gtest.h>

#include <string>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/auth/PxSASLDigest.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "PxTestProcess.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPClient.h"

using namespace Praxo;

namespace {

constexpr const char* Shim = R"(
import base64, os, socket, subprocess, sys
confdir = sys.argv[1]
env = dict(os.environ, SASL_CONF_PATH=confdir)
srv = socket.socket()
srv.bind(('127.0.0.1', 0))
srv.listen(4)
srv.settimeout(30)
print(srv.getsockname()[1], flush=True)
while True:
    conn, _ = srv.accept()
    conn.settimeout(20)
    f = conn.makefile('rwb')
    def send(line):
        f.write(line.encode() + b'\r\n')
        f.flush()
    while True:
        line = f.readline()
        if not line:
            break
        words = line.decode().rstrip('\r\n').split(' ')
        if words[0] != 'AUTH' or len(words) != 2:
            send('500 5.5.2 unknown command')
            continue
        server = subprocess.Popen(
            ['stdbuf', '-o0', '/usr/sbin/sasl-sample-server', '-s', 'smtp', '-m', words[1],
             '-d', 'localhost'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, env=env)
        try:
            first = True
            ok = False
            for out in server.stdout:
                if out.startswith('Negotiation complete'):
                    ok = True  # what follows is the sample's own message exchange
                    break
                if not out.startswith('S: '):
                    continue
                if first:  # the mechanism list: the client's choice is the command's
                    first = False
                    server.stdin.write('C: ' + base64.b64encode(
                        words[1].encode()).decode() + '\n')
                    server.stdin.flush()
                    continue
                send('334 ' + out[3:].strip())
                answer = f.readline().decode().rstrip('\r\n')
                server.stdin.write('C: ' + answer + '\n')
                server.stdin.flush()
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
        send('235 2.7.0 Authentication successful' if ok else '535 5.7.8 Authentication failed')
    conn.close()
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
    FShim = new PxTest::BackgroundProcess({PxTest::Python, "-c", Shim, FDir->Path()});
    FPort = static_cast<std::uint16_t>(std::stoi(FShim->ReadLine()));
  }
  static void TearDownTestSuite() {
    delete FShim;
    FShim = nullptr;
    delete FDir;
    FDir = nullptr;
  }

  // Logs in with the password; false when the server refused it.
  static bool LoginWith(TPxSASLUserPass& mechanism, const std::string& password) {
    TPxUserPassProvider provider;
    provider.SetUsername("tim");
    provider.SetPassword(password);
    mechanism.SetUserPassProvider(&provider);
    TPxSASLEntries entries;
    entries.Add()->SetSASL(&mechanism);
    TPxTCPClient client;
    client.SetReadTimeout(20000);
    client.Connect("127.0.0.1", FPort);
    TStringList capa{"AUTH " + mechanism.GetServiceName()};
    try {
      entries.LoginSASL("AUTH", "localhost", "smtp", {"235"}, {"334"}, client, &capa, "AUTH",
                        true);
    } catch (const EPxReplyRFCError& e) {
      EXPECT_EQ(e.ErrorCode(), 535);
      return false;
    }
    return true;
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
