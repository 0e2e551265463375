// The SMTP server against swaks (pipelined, STARTTLS, AUTH LOGIN, a hand-made message) and msmtp
// (its configuration in a folder of the test's own): what each sends arrives byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

#include "PxSMTPServerFixture.h"

namespace {

using namespace Praxo;
using PxTest::SMTPTestServer;

void AcceptAnn(SMTPTestServer& t) {
  t.Server.OnUserLogin = [](TPxSMTPServerContext*, const std::string& user,
                            const std::string& password, bool& ok) {
    ok = user == "ann" && password == "open sesame";
  };
}

TEST(SMTPServerPeers, SwaksPipelinedOverTLSWithLogin) {
  SMTPTestServer t(TPxUseTLS::utUseExplicitTLS);
  t.Server.SetAllowPipelining(true);
  AcceptAnn(t);
  t.Start();
  const std::string data =
      "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: swaks\r\n\r\n.dot first\r\n"
      "\xc3\xa9t\xc3\xa9\r\n";
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"swaks", "--server", "127.0.0.1:" + std::to_string(t.Port()), "--from", "ann@example.org",
       "--to", "bob@example.org,bad@example.org,carl@example.org", "--pipeline", "--tls",
       "--tls-verify", "--tls-ca-path", t.CAFile(), "--tls-sni", "localhost", "--auth", "LOGIN",
       "--auth-user", "ann", "--auth-password", "open sesame", "--data", "-"},
      data);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::vector<PxTest::SMTPReceived> got = t.Received();
  ASSERT_EQ(got.size(), 1u) << r.Out;
  EXPECT_TRUE(got[0].TLS);
  EXPECT_EQ(got[0].User, "ann");
  EXPECT_EQ(got[0].Recipients, (std::vector<std::string>{"bob@example.org", "carl@example.org"}));
  // swaks ends the data it is given with one more line break.
  EXPECT_EQ(SMTPTestServer::Body(got[0].Data), data + "\r\n");
}

TEST(SMTPServerPeers, Msmtp) {
  SMTPTestServer t(TPxUseTLS::utUseRequireTLS);
  AcceptAnn(t);
  t.Start();
  PxTest::TempDir dir;
  {
    std::ofstream conf(dir.File("msmtprc"));
    conf << "account default\nhost 127.0.0.1\nport " << t.Port()
         << "\nfrom ann@example.org\ntls on\ntls_starttls on\ntls_trust_file " << t.CAFile()
         << "\ntls_host_override localhost\nauth login\nuser ann\npassword open sesame\n";
  }
  ::chmod(dir.File("msmtprc").c_str(), 0600);
  const std::string message = "Subject: msmtp\n\nline one\n.\nlast line\n";
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"msmtp", "-C", dir.File("msmtprc"), "bob@example.org"}, message);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  std::vector<PxTest::SMTPReceived> got = t.Received();
  ASSERT_EQ(got.size(), 1u) << r.Err;
  EXPECT_TRUE(got[0].TLS);
  EXPECT_EQ(got[0].User, "ann");
  EXPECT_EQ(got[0].From, "ann@example.org");
  // msmtp puts From, Date and Message-ID in front; the rest is the message as given.
  const std::string body = SMTPTestServer::Body(got[0].Data);
  const std::string tail = "\r\nSubject: msmtp\r\n\r\nline one\r\n.\r\nlast line\r\n";
  ASSERT_GE(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << body;
}

}  // namespace
