// Certificates made with the openssl command for tests: a test CA with one server certificate
// signed by it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PxTestData.h"
#include "PxTestProcess.h"

namespace PxTest {

/// A CA ("ca.pem", "ca.key") and a server certificate it signed ("server.pem", "server.key") for
/// CN=localhost with the given subject alternative names, in a temporary folder of its own.
class TestCA {
 public:
  TestCA(const std::string& caName, const std::string& serverNames) {
    Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", File("ca.key"),
         "-out", File("ca.pem"), "-subj", "/CN=" + caName, "-days", "30"});
    Run({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", File("server.key"),
         "-out", File("server.csr"), "-subj", "/CN=localhost"});
    WriteFile(File("server.ext"), "subjectAltName=" + serverNames + "\n");
    Run({"openssl", "x509", "-req", "-in", File("server.csr"), "-CA", File("ca.pem"), "-CAkey",
         File("ca.key"), "-CAcreateserial", "-days", "30", "-extfile", File("server.ext"), "-out",
         File("server.pem")});
  }
  std::string File(const std::string& name) const { return FDir.File(name); }

 private:
  void Run(const std::vector<std::string>& argv) {
    ProcessResult r = RunProcess(argv);
    if (r.ExitCode != 0) ADD_FAILURE() << argv[1] << " failed: " << r.Err;
  }
  TempDir FDir;
};

}  // namespace PxTest
