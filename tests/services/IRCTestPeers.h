// Peers of the IRC tests: a test CA with a server certificate for localhost and 127.0.0.1, and an
// ngircd of the test program's own on free loopback ports (plain and TLS), configured in a
// temporary folder, logging into a file, stopped by its process id and killed with the test
// program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PxLineClient.h"
#include "PxTestCertificates.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"

namespace PxTest {

/// The test CA of the IRC tests, with a server certificate for localhost and 127.0.0.1.
class IRCTestPKI {
 public:
  static const TestCA& Get() {
    static TestCA pki("Praxo IRC Test CA", "DNS:localhost,IP:127.0.0.1");
    return pki;
  }
};

/// ngircd named irc.test on 127.0.0.1, a plain and a TLS port; the MOTD is "hello motd".
class NgircdPeer {
 public:
  NgircdPeer() {
    const TestCA& pki = IRCTestPKI::Get();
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
    // The server goes with the test program too when that ends without stopping it (an abort,
    // a signal). ngircd drops its privileges, which clears a parent-death signal, so the shell
    // in between keeps it and stops the server on it as on Stop's SIGTERM.
    WriteFile(FDir.File("run.sh"),
              "/usr/sbin/ngircd -n -f '" + FDir.File("ngircd.conf") + "' >'" +
                  FDir.File("ngircd.log") + "' 2>&1 &\nserver=$!\ntrap 'kill $server' TERM\n"
                  "wait $server\nwait $server\n");
    FProcess = std::make_unique<BackgroundProcess>(
        std::vector<std::string>{"setpriv", "--pdeathsig", "TERM", "/bin/sh", FDir.File("run.sh")});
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
