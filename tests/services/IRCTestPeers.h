// Peers of the IRC tests: a test CA with a server certificate for localhost and 127.0.0.1, and an
// ngircd of the test program's own on free loopback ports (plain and TLS), configured in a
// temporary folder, logging into a file and stopped by its process id.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PxLineClient.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

namespace PxTest {

class IRCTestPKI {
 public:
  static const IRCTestPKI& Get() {
    static IRCTestPKI pki;
    return pki;
  }
  std::string File(const std::string& name) const { return FDir.File(name); }

 private:
  IRCTestPKI() {
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", File("ca.key"),
         "-out", File("ca.pem"), "-subj", "/CN=Praxo IRC Test CA", "-days", "30"});
    Run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", File("server.key"),
         "-out", File("server.csr"), "-subj", "/CN=localhost"});
    WriteFile(File("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    Run({"openssl", "x509", "-req", "-in", File("server.csr"), "-CA", File("ca.pem"), "-CAkey",
         File("ca.key"), "-CAcreateserial", "-days", "30", "-extfile", File("server.ext"), "-out",
         File("server.pem")});
  }
  void Run(const std::vector<std::string>& argv) {
    ProcessResult r = RunProcess(argv);
    if (r.ExitCode != 0) ADD_FAILURE() << argv[1] << " failed: " << r.Err;
  }
  TempDir FDir;
};

/// ngircd named irc.test on 127.0.0.1, a plain and a TLS port; the MOTD is "hello motd".
class NgircdPeer {
 public:
  NgircdPeer() {
    const IRCTestPKI& pki = IRCTestPKI::Get();
    FPort = FreeLoopbackPort(SOCK_STREAM);
    do {
      FTLSPort = FreeLoopbackPort(SOCK_STREAM);
    } while (FTLSPort == FPort);
    WriteFile(FDir.File("motd"), "hello motd\n");
    WriteFile(FDir.File("ngircd.conf"),
              "[Global]\nName = irc.test\nInfo = Praxo test server\nListen = 127.0.0.1\n"
              "Ports = " + std::to_string(FPort) + "\nMotdFile = " + FDir.File("motd") +
                  "\nAdminInfo1 = test\nAdminInfo2 = test\nAdminEMail = test@irc.test\n"
                  "[Limits]\nMaxConnectionsIP = 0\nPingTimeout = 10\nPongTimeout = 20\n"
                  "[Options]\nDNS = no\nIdent = no\nPAM = no\n"
                  "[SSL]\nCertFile = " + pki.File("server.pem") + "\nKeyFile = " +
                  pki.File("server.key") + "\nPorts = " + std::to_string(FTLSPort) + "\n");
    FProcess = std::make_unique<BackgroundProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec /usr/sbin/ngircd -n -f '" + FDir.File("ngircd.conf") + "' >'" +
            FDir.File("ngircd.log") + "' 2>&1"});
    bool up = WaitUntil(
        [&] {
          LineClient probe;
          LineClient tlsProbe;
          return probe.Connect("127.0.0.1", FPort) && tlsProbe.Connect("127.0.0.1", FTLSPort);
        },
        std::chrono::seconds(30));
    if (!up) ADD_FAILURE() << "ngircd did not start: " << ReadFile(FDir.File("ngircd.log"));
  }
  ~NgircdPeer() { FProcess->Stop(); }

  std::uint16_t Port() const { return FPort; }
  std::uint16_t TLSPort() const { return FTLSPort; }
  std::string Log() const { return ReadFile(FDir.File("ngircd.log")); }

 private:
  TempDir FDir;
  std::uint16_t FPort = 0;
  std::uint16_t FTLSPort = 0;
  std::unique_ptr<BackgroundProcess> FProcess;
};

}  // namespace PxTest
