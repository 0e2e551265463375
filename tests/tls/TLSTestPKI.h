// Certificates made once per test program with the openssl command: a test CA and an untrusted
// one, server certificates that are good, self-signed, expired, for another name, from the
// untrusted CA or valid past 2050, an intermediate chain, and client certificates as PEM (with an
// encrypted key) and PKCS#12 (current and legacy encryption). Also the peers: openssl s_server
// and a Python TLS server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "PxTestProcess.h"

namespace PxTest {

// Holds the directory with the test certificates. The constructor runs the openssl commands in
// order of dependency: a CA before what it signs, the intermediate before "chained", PEM files
// before the bundles made from them. A new certificate must come after its issuer.
class TLSTestPKI {
 public:
  // The local static is built on the first call, once even if threads race for it, and is
  // read-only afterwards.
  static const TLSTestPKI& Get() {
    static TLSTestPKI pki;
    return pki;
  }
  std::string File(const std::string& name) const { return FDir.File(name); }
  const std::string& Dir() const { return FDir.Path(); }
  // Contains a blank, which needs no quoting because commands are passed as argument vectors.
  static constexpr const char* Password = "s3cret pass";

 private:
  TLSTestPKI() {
    // -nodes leaves the key unencrypted, so no command stops to ask for a password.
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", File("ca.key"),
         "-out", File("ca.pem"), "-subj", "/CN=Praxo Test CA", "-days", "30"});
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         File("other-ca.key"), "-out", File("other-ca.pem"), "-subj", "/CN=Other CA", "-days",
         "30"});
    // Settings for "openssl ca", which Dated() uses to choose exact dates. copy_extensions carries
    // the alternative names over from the request, and unique_subject must be "no" because
    // "expired" and "future" share the subject /CN=localhost.
    WriteFile(File("ca.cnf"),
              "[ca]\ndefault_ca = d\n[d]\ndatabase = " + File("index.txt") +
                  "\nnew_certs_dir = " + Dir() + "\nserial = " + File("serial") +
                  "\ndefault_md = sha256\npolicy = p\ncopy_extensions = copy\nunique_subject = "
                  "no\n[p]\ncommonName = supplied\n");
    WriteFile(File("index.txt"), "");
    // Both files must exist before the first "openssl ca". The number is hexadecimal and counts
    // up: "expired" gets 1000, "future" 1001.
    WriteFile(File("serial"), "1000\n");
    // Without CA:TRUE clients would reject what the intermediate signs.
    WriteFile(File("intermediate.ext"),
              "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    // "wrongname" and "untrusted" each depart from "server" in one respect, the name or the
    // issuer, so a refusal has one possible cause.
    Leaf("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1", "ca");
    Leaf("wrongname", "/CN=other.example", "DNS:other.example", "ca");
    Leaf("untrusted", "/CN=localhost", "DNS:localhost,IP:127.0.0.1", "other-ca");
    Leaf("client", "/CN=Praxo Client", "DNS:client.example", "ca");
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
         File("selfsigned.key"), "-out", File("selfsigned.pem"), "-subj", "/CN=localhost",
         "-days", "30", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    Dated("expired", "20200101000000Z", "20210101000000Z");
    // Ends on 1 June 2055 at 12:30:00 GMT; the start lies in the past, so the certificate is
    // already valid.
    Dated("future", "20240101000000Z", "20550601123000Z");
    // An intermediate CA and a server certificate under it; the chain file holds both.
    Request("intermediate", "/CN=Praxo Intermediate", "");
    Run({"openssl", "x509", "-req", "-in", File("intermediate.csr"), "-CA", File("ca.pem"),
         "-CAkey", File("ca.key"), "-CAcreateserial", "-days", "30", "-extfile",
         File("intermediate.ext"), "-out", File("intermediate.pem")});
    Leaf("chained", "/CN=localhost", "DNS:localhost,IP:127.0.0.1", "intermediate");
    // The server's own certificate must come first and its issuer after it. The root is left out,
    // as clients have it already.
    WriteFile(File("chained-chain.pem"),
              ReadFile(File("chained.pem")) + ReadFile(File("intermediate.pem")));
    // The client key encrypted, and PKCS#12 bundles.
    Run({"openssl", "pkey", "-in", File("client.key"), "-aes256", "-passout",
         std::string("pass:") + Password, "-out", File("client-enc.key")});
    Run({"openssl", "pkcs12", "-export", "-in", File("client.pem"), "-inkey", File("client.key"),
         "-certfile", File("ca.pem"), "-passout", std::string("pass:") + Password, "-out",
         File("client.p12")});
    Run({"openssl", "pkcs12", "-export", "-legacy", "-in", File("client.pem"), "-inkey",
         File("client.key"), "-passout", std::string("pass:") + Password, "-out",
         File("client-legacy.pfx")});
    // Needs no further certificates, because "server" is issued directly by the CA that the
    // clients trust.
    Run({"openssl", "pkcs12", "-export", "-in", File("server.pem"), "-inkey", File("server.key"),
         "-passout", std::string("pass:") + Password, "-out", File("server.p12")});
  }

  // A failed command is recorded against the test that first asked for the PKI, and the remaining
  // ones still run. The first failure in the log is therefore the one to look at.
  void Run(const std::vector<std::string>& argv) {
    ProcessResult r = RunProcess(argv);
    if (r.ExitCode != 0) ADD_FAILURE() << argv[1] << " failed: " << r.Err;
  }
  // Writes a new key and a signing request, name.key and name.csr. An empty san leaves the
  // extension out, as for the intermediate.
  void Request(const std::string& name, const std::string& subject, const std::string& san) {
    std::vector<std::string> argv = {"openssl", "req",    "-new",          "-newkey",
                                     "rsa:2048", "-nodes", "-keyout",       File(name + ".key"),
                                     "-out",     File(name + ".csr"), "-subj", subject};
    if (!san.empty()) {
      argv.push_back("-addext");
      argv.push_back("subjectAltName=" + san);
    }
    Run(argv);
  }
  // The issuer's .pem and .key must exist already. Without -copy_extensions the alternative names
  // of the request would be dropped and host name checks would fail.
  void Leaf(const std::string& name, const std::string& subject, const std::string& san,
            const std::string& issuer) {
    Request(name, subject, san);
    Run({"openssl", "x509", "-req", "-in", File(name + ".csr"), "-CA", File(issuer + ".pem"),
         "-CAkey", File(issuer + ".key"), "-CAcreateserial", "-days", "30", "-copy_extensions",
         "copy", "-out", File(name + ".pem")});
  }
  // Takes times as YYYYMMDDHHMMSSZ. -batch suppresses the confirmation prompts and -notext keeps
  // the output file to the PEM block.
  void Dated(const std::string& name, const std::string& start, const std::string& end) {
    Request(name, "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
    Run({"openssl", "ca", "-batch", "-notext", "-config", File("ca.cnf"), "-cert",
         File("ca.pem"), "-keyfile", File("ca.key"), "-startdate", start, "-enddate", end,
         "-in", File(name + ".csr"), "-out", File(name + ".pem")});
  }

  TempDir FDir;
};

// openssl s_server on a free loopback port; the extra arguments follow the certificate.
class SServer {
 public:
  // Port 0 lets the system choose, so the constructor reads up to ten lines of output for the one
  // that names the port.
  SServer(const std::string& cert, const std::string& key, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                     "-cert",   cert,       "-key",    key};
    argv.insert(argv.end(), extra.begin(), extra.end());
    FProcess = std::make_unique<BackgroundProcess>(argv);
    for (int i = 0; i < 10 && FPort == 0; ++i) {
      std::string line = FProcess->ReadLine(std::chrono::seconds(10));
      if (line.rfind("ACCEPT ", 0) == 0) FPort = std::stoi(line.substr(line.rfind(':') + 1));
    }
    EXPECT_NE(FPort, 0) << "s_server did not start";
  }
  std::uint16_t Port() const { return static_cast<std::uint16_t>(FPort); }
  // Reads the server's output until a line holding the text appears (within the time).
  bool WaitFor(const std::string& text, std::chrono::milliseconds time = std::chrono::seconds(5)) {
    // One deadline covers the reads together, each getting the time that is left. Lines are
    // consumed, so a text that an earlier call has passed is not found again; look for it in
    // Seen().
    auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string line = FProcess->ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      FSeen += line + "\n";
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Holds the lines read by WaitFor(), not those the constructor read while looking for the port.
  const std::string& Seen() const { return FSeen; }

 private:
  std::unique_ptr<BackgroundProcess> FProcess;
  int FPort = 0;
  std::string FSeen;
};

}  // namespace PxTest
