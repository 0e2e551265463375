// What TLS settings and FIPS mode change in what the FTP server offers and allows.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "PxFTPServerFixture.h"
#include "PxTestProcess.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

/// A certificate for localhost with its key, made once per test program.
struct Certificate {
  Certificate() {
    PxTest::ProcessResult r = PxTest::RunProcess(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Dir.File("key.pem"),
         "-out", Dir.File("cert.pem"), "-subj", "/CN=localhost", "-days", "2"});
    if (r.ExitCode != 0) throw std::runtime_error("openssl: " + r.Err);
  }
  static const Certificate& Get() {
    static Certificate certificate;
    return certificate;
  }
  PxTest::TempDir Dir;
};

bool Has(const Reply& reply, const std::string& text) {
  return reply.Text().find(text) != std::string::npos;
}

class PxFTPServerTLS : public FTPServerFixture {
 protected:
  void UseTLSHandler(TPxUseTLS useTLS) {
    Handler.SSLOptions().SetCertFile(Certificate::Get().Dir.File("cert.pem"));
    Handler.SSLOptions().SetKeyFile(Certificate::Get().Dir.File("key.pem"));
    Server.SetIOHandler(&Handler);
    Server.SetUseTLS(useTLS);
  }
  void TearDown() override {
    FTPServerFixture::TearDown();
    Server.SetIOHandler(nullptr);
  }
  TPxServerIOHandlerSSLOpenSSL Handler;
};

struct FIPSOn {
  FIPSOn() : Saved(PxFIPS::GetFIPSMode) {
    PxFIPS::GetFIPSMode = [] { return true; };
  }
  ~FIPSOn() { PxFIPS::GetFIPSMode = Saved; }
  PxFIPS::TGetFIPSMode Saved;
};

}  // namespace

TEST_F(PxFTPServerTLS, DataPortFollowsImplicitTLS) {
  UseTLSHandler(TPxUseTLS::utUseExplicitTLS);
  EXPECT_EQ(Server.DefaultDataPort(), 20);
  Server.SetUseTLS(TPxUseTLS::utUseImplicitTLS);
  EXPECT_EQ(Server.DefaultDataPort(), 989);
  EXPECT_EQ(Server.DefaultPort(), 990);
  Server.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
  EXPECT_EQ(Server.DefaultDataPort(), 20);
  Server.SetDefaultDataPort(2020);
  Server.SetUseTLS(TPxUseTLS::utUseImplicitTLS);
  EXPECT_EQ(Server.DefaultDataPort(), 2020);
}

TEST_F(PxFTPServerTLS, RequiredTLSRefusesAPlainLoginAndIsOffered) {
  UseTLSHandler(TPxUseTLS::utUseRequireTLS);
  Start();
  auto client = Connect();
  client->Read();
  Reply feat = client->Cmd("FEAT");
  for (const char* line : {" AUTH TLS;AUTH TLS-C;SSL;TLS-P;", " CCC", " CPSV", " PBSZ", " PROT",
                           " SSCN", " RFC 959 2389 3659 4217"})
    EXPECT_TRUE(Has(feat, std::string(line) + "\n")) << line << "\n" << feat.Text();
  Reply help = client->Cmd("HELP");
  for (const char* word : {"AUTH", "PBSZ", "PROT", "CCC", "SSCN", "CPSV", "MIC*"})
    EXPECT_TRUE(Has(help, word)) << word;
  EXPECT_EQ(client->Cmd("USER anonymous").Last(),
            "421 Service not available, closing control connection.");
  EXPECT_TRUE(client->Closed());
  auto second = Connect();
  second->Read();
  EXPECT_EQ(second->Cmd("PASS x").Code, 421);
  EXPECT_TRUE(second->Closed());
}

TEST_F(PxFTPServerTLS, FIPSModeWithdrawsXAUTAndTheWeakDigests) {
  FIPSOn fips;
  Server.SetSupportXAUTH(true);
  Start();
  auto client = Connect();
  EXPECT_EQ(client->Read().Last(), "220 Praxo FTP Server ready.");
  client->Login();
  Reply help = client->Cmd("HELP");
  for (const char* word : {"XAUT", "MD5", "XCRC", "XMD5"}) EXPECT_FALSE(Has(help, word)) << word;
  EXPECT_TRUE(Has(help, "XSHA1"));
  Reply feat = client->Cmd("FEAT");
  EXPECT_FALSE(Has(feat, "XMD5"));
  EXPECT_FALSE(Has(feat, "XCRC"));
  EXPECT_TRUE(Has(feat, " XSHA1 \"filename\" SP EP"));
}

TEST_F(PxFTPServerTLS, EventsAddWhatTheyServe) {
  Server.SetFTPFileSystem(nullptr);
  Server.OnGetFileSize = [](TPxFTPServerContext*, const std::string&, std::int64_t& size) {
    size = 0;
  };
  Server.OnClientID = [](TPxFTPServerContext*, const std::string&) {};
  Server.OnHostCheck = [](TPxFTPServerContext*, const std::string&, bool& ok) { ok = true; };
  Server.OnAvailDiskSpace = [](TPxFTPServerContext*, const std::string&, bool& file,
                               std::int64_t& space) {
    file = false;
    space = 7;
  };
  Server.OnCompleteDirSize = [](TPxFTPServerContext*, const std::string& path, bool& file,
                                std::int64_t&) { file = path == "/f"; };
  Server.OnSiteUMASK = [](TPxFTPServerContext*, std::int32_t&, bool&) {};
  Server.SetDirFormat(TPxFTPDirFormat::ftpdfDOS);
  Start(false, false);
  auto client = Connect();
  client->Login();
  Reply feat = client->Cmd("FEAT");
  for (const char* line : {" AVBL\n", " CLNT\n", " DSIZ\n", " HOST domain\n", " SIZE\n",
                           " SITE ZONE;UMASK;DIRSTYLE\n"})
    EXPECT_TRUE(Has(feat, line)) << line << feat.Text();
  EXPECT_EQ(client->Cmd("SYST").Last(), "215 Windows_NT");
  EXPECT_EQ(client->Cmd("SIZE x").Last(), "213 0");
  EXPECT_EQ(client->Cmd("AVBL").Last(), "213 7");
  EXPECT_EQ(client->Cmd("DSIZ f").Last(), "550 /f: Is a file.");
  EXPECT_EQ(client->Cmd("CLNT tester").Last(), "200 Noted.");
  EXPECT_EQ(client->Cmd("MKD x").Last(), "550 \"MKD\" Command not implemented.");
  Reply site = client->Cmd("SITE HELP");
  EXPECT_TRUE(Has(site, "DIRSTYLE")) << site.Text();
  EXPECT_TRUE(Has(site, "UMASK"));
}
