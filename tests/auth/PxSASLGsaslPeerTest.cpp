// The mechanisms against a real SASL server: gsasl --server, framed as an SMTP-style AUTH
// command server on loopback by a small Python shim (334 continuations, 235 or 535 at the end).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocols/auth/PxSASLCollection.h"
#include "Protocols/auth/PxSASLDigest.h"
#include "Protocols/auth/PxSASLLogin.h"
#include "Protocols/auth/PxSASLPlain.h"
#include "Protocols/auth/PxSASL_CRAM_MD5.h"
#include "Protocols/auth/PxUserPassProvider.h"
#include "PxTestProcess.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPClient.h"

using namespace Praxo;

namespace {

// One gsasl server process per AUTH command; each line gsasl writes goes to the client as a
// 334 challenge and the client's line back to gsasl. gsasl reads one more line after its last
// step, so every exchange ends with a continuation that the client answers; its exit status
// decides the final reply.
constexpr const char* Shim = R"(
import socket, subprocess, sys
user, password = sys.argv[1], sys.argv[2]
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
        if words[0] != 'AUTH' or len(words) < 2:
            send('500 5.5.2 unknown command')
            continue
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
            ok = gsasl.wait(timeout=20) == 0
        finally:
            if gsasl.poll() is None:
                gsasl.kill()
                gsasl.wait()
        send('235 2.7.0 Authentication successful' if ok else '535 5.7.8 Authentication failed')
    conn.close()
)";

class TGsaslPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FShim = new PxTest::BackgroundProcess({PxTest::Python, "-c", Shim, "tim", "tanstaaf"});
    FPort = static_cast<std::uint16_t>(std::stoi(FShim->ReadLine()));
  }
  static void TearDownTestSuite() {
    delete FShim;
    FShim = nullptr;
  }

  // Logs in with the mechanism and the password; false when the server refused it.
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
      entries.LoginSASL("AUTH", "localhost", "smtp", {"235"}, {"334"}, client, &capa, "AUTH", true);
    } catch (const EPxReplyRFCError& e) {
      EXPECT_EQ(e.ErrorCode(), 535);
      return false;
    }
    return true;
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
