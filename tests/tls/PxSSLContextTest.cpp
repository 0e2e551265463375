// Certificate views against "openssl x509" on the same files (one valid past 2050), the version
// set and method of the options and what a context makes of them, and the context's loaders.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PxTestProcess.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "TLSTestPKI.h"

namespace Praxo {
namespace {

namespace ossl = PxSSLOpenSSLHeaders;
using PxTest::TLSTestPKI;
using V = TPxSSLVersion;

// The first call anywhere in the program also creates the certificates, through TLSTestPKI::Get().
// Only a path is formed here, so a name that was never written, such as "missing.pem", can be used
// to provoke load failures.
std::string F(const std::string& name) {
  return TLSTestPKI::Get().File(name);
}

// Gives one field of a certificate as the openssl command prints it, the reference the views are
// compared with. A non-zero exit is recorded but does not stop the test, and the text that came
// out is still returned.
std::string OpenSSLField(const std::string& file, const std::vector<std::string>& options,
                         const std::string& prefix) {
  std::vector<std::string> argv = {"openssl", "x509", "-in", file, "-noout"};
  argv.insert(argv.end(), options.begin(), options.end());
  PxTest::ProcessResult r = PxTest::RunProcess(argv);
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  std::string out = r.Out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // rfind with position 0 matches at the start only. If the label is not there the whole output
  // comes back, so the failed comparison shows what openssl printed; an empty prefix matches and
  // strips nothing.
  return out.rfind(prefix, 0) == 0 ? out.substr(prefix.size()) : out;
}

// "Jun  1 12:30:00 2055 GMT", as openssl prints a validity time.
std::string GMTText(TDateTime local) {
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int y, mo, d, h, mi, s, ms;
  // The view's times are local while openssl prints GMT, so without this step the comparison would
  // hold only on machines whose zone is UTC.
  DecodeDateTime(LocalTimeToUTCTime(local), y, mo, d, h, mi, s, ms);
  char text[64];
  // "%2d" pads a one-digit day with a blank, as in "Jun  1", and months count from 1, so June is
  // months[5].
  std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d %d GMT", months[mo - 1], d, h, mi, s, y);
  return text;
}

// Returns null if the file can't be opened or holds no PEM certificate. The caller owns the
// result, which doesn't depend on the BIO freed here.
X509* ReadCertificate(const std::string& file) {
  BIO* bio = ossl::BIO_new_file(file.c_str(), "r");
  X509* certificate = bio ? ossl::PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  if (bio) ossl::BIO_free(bio);
  return certificate;
}

// The view separates serial bytes by colons and openssl does not: "10:01" becomes "1001".
std::string WithoutColons(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
  return text;
}

class SSLContextTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test goes on to its ossl:: calls
  // when the library did not load.
  void SetUp() override {
    PxProtocolsPackage::Startup();
    ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
    TLSTestPKI::Get();
  }
};

TEST_F(SSLContextTest, CertificateViewsEqualOpenSSL) {
  // The three differ in what they exercise: server.pem is issued by the test CA, future.pem ends
  // in 2055, beyond the 2049 limit of a two-digit-year UTCTime, and chained.pem is issued by the
  // intermediate, so its issuer name is another one.
  for (const char* name : {"server.pem", "future.pem", "chained.pem"}) {
    std::string file = F(name);
    TPxX509 view(ReadCertificate(file));  // frees the certificate
    ASSERT_NE(view.Certificate(), nullptr);
    EXPECT_EQ(view.Fingerprints().SHA1AsString(),
              OpenSSLField(file, {"-fingerprint", "-sha1"}, "sha1 Fingerprint="));
    EXPECT_EQ(view.Fingerprints().SHA256AsString(),
              OpenSSLField(file, {"-fingerprint", "-sha256"}, "sha256 Fingerprint="));
    // 64 bytes of two hex digits with a colon between neighbours: 64 * 3 - 1 = 191 characters.
    EXPECT_EQ(view.Fingerprints().SHA512AsString().size(), 64u * 3 - 1);
    EXPECT_EQ(view.FingerprintAsString(),
              OpenSSLField(file, {"-fingerprint", "-md5"}, "md5 Fingerprint="));
    EXPECT_EQ(WithoutColons(view.SerialNumber()), OpenSSLField(file, {"-serial"}, "serial="));
    // openssl prints the hash in lower-case hex, so case is levelled before comparing.
    EXPECT_EQ(PraxoLowerCase(view.Subject().HashAsString()),
              OpenSSLField(file, {"-subject_hash"}, ""));
    // "compat" selects the slash form, "/CN=localhost", that OneLine() gives. With an empty prefix
    // the label stays in openssl's output, so it is added on this side.
    EXPECT_EQ("subject=" + view.Subject().OneLine(),
              OpenSSLField(file, {"-subject", "-nameopt", "compat"}, ""));
    EXPECT_EQ("issuer=" + view.Issuer().OneLine(),
              OpenSSLField(file, {"-issuer", "-nameopt", "compat"}, ""));
    EXPECT_EQ(GMTText(view.notBefore()), OpenSSLField(file, {"-startdate"}, "notBefore="));
    EXPECT_EQ(GMTText(view.notAfter()), OpenSSLField(file, {"-enddate"}, "notAfter="));
    EXPECT_EQ(view.Version(), 2);  // X.509 v3
    EXPECT_EQ(view.SigInfo().SigTypeAsString(), "rsaEncryption");
    EXPECT_FALSE(view.SigInfo().Signature().empty());
    EXPECT_GT(view.DisplayInfo().Count(), 10);
  }
  // A view that may not free leaves the certificate to its owner.
  X509* owned = ReadCertificate(F("server.pem"));
  { TPxX509 borrowed(owned, false); }
  // The certificate must still be readable after the view is gone; had the view freed it, the
  // X509_free below would be a second release.
  EXPECT_NE(ossl::X509_get_subject_name(owned), nullptr);
  ossl::X509_free(owned);
}

TEST_F(SSLContextTest, VersionSetAndMethodStayInStep) {
  TPxSSLOptions options;
  EXPECT_EQ(options.Method(), V::sslvSSLv23);
  EXPECT_EQ(options.SSLVersions().Bits(), (TPxSSLVersions{V::sslvTLSv1_2, V::sslvTLSv1_3}).Bits());
  struct Case {
    TPxSSLVersions In;
    TPxSSLVersion Method;
    TPxSSLVersions Out;
  };
  // Several versions give the general method, a single one gives its own. sslvSSLv23 alone expands
  // to the whole set, but beside a real version it is just dropped, and the method stays general
  // even though one version is left. An empty set stays empty.
  const Case cases[] = {
      {{V::sslvTLSv1_1, V::sslvTLSv1_2}, V::sslvSSLv23, {V::sslvTLSv1_1, V::sslvTLSv1_2}},
      {{V::sslvTLSv1_3}, V::sslvTLSv1_3, {V::sslvTLSv1_3}},
      {{V::sslvSSLv23}, V::sslvSSLv23, PxAllSSLVersions},
      {{V::sslvSSLv23, V::sslvTLSv1_2}, V::sslvSSLv23, {V::sslvTLSv1_2}},
      {{}, V::sslvSSLv23, {}},
  };
  for (const Case& c : cases) {
    // One options object runs through the cases, so each result must follow from the new set and
    // not from what the previous case left.
    options.SetSSLVersions(c.In);
    EXPECT_EQ(options.Method(), c.Method) << c.In.Bits();
    EXPECT_EQ(options.SSLVersions().Bits(), c.Out.Bits()) << c.In.Bits();
  }
  // The other direction: setting a method replaces the set, empty after the last case, by that one
  // version.
  options.SetMethod(V::sslvTLSv1_2);
  EXPECT_EQ(options.SSLVersions().Bits(), TPxSSLVersions(V::sslvTLSv1_2).Bits());
  TPxSSLOptions copy;
  copy.Assign(options);
  EXPECT_EQ(copy.Method(), V::sslvTLSv1_2);
}

TEST_F(SSLContextTest, ContextsMapVersionsToOpenSSLLimits) {
  struct Case {
    TPxSSLVersions Versions;
    long Min, Max;
    std::uint64_t Off;
  };
  // The limits are the lowest and highest version of the set. For {1.0, 1.3} that range would also
  // admit 1.1 and 1.2, so their two "off" bits are expected.
  const Case cases[] = {
      {{V::sslvTLSv1_2, V::sslvTLSv1_3}, TLS1_2_VERSION, TLS1_3_VERSION, 0},
      {{V::sslvTLSv1_1, V::sslvTLSv1_2}, TLS1_1_VERSION, TLS1_2_VERSION, 0},
      // A gap is switched off by its option.
      {{V::sslvTLSv1, V::sslvTLSv1_3}, TLS1_VERSION, TLS1_3_VERSION,
       SSL_OP_NO_TLSv1_1 | SSL_OP_NO_TLSv1_2},
  };
  for (const Case& c : cases) {
    TPxSSLContext context;
    context.SSLVersions = c.Versions;
    context.InitContext(TPxSSLCtxMode::sslCtxClient);
    EXPECT_EQ(context.Mode, TPxSSLMode::sslmClient);
    EXPECT_EQ(ossl::SSL_CTX_get_min_proto_version(context.Context()), c.Min);
    EXPECT_EQ(ossl::SSL_CTX_get_max_proto_version(context.Context()), c.Max);
    // The mask keeps the version bits alone, since a context carries other options too.
    EXPECT_EQ(ossl::SSL_CTX_get_options(context.Context()) & SSL_OP_NO_SSL_MASK, c.Off);
  }
  TPxSSLContext none;
  // An empty set must switch each version off and not fall back to a default.
  none.SSLVersions = {};
  none.InitContext(TPxSSLCtxMode::sslCtxServer);
  EXPECT_EQ(ossl::SSL_CTX_get_options(none.Context()) & SSL_OP_NO_SSL_MASK, SSL_OP_NO_SSL_MASK);

  TPxSSLContext old;
  // The method is set on the context directly, without the options object that would adjust the
  // version set.
  old.Method = V::sslvSSLv3;
  try {
    old.InitContext(TPxSSLCtxMode::sslCtxClient);
    ADD_FAILURE();
  } catch (const EPxOSSLGetMethodError& e) {
    EXPECT_EQ(e.Message(), "Error getting SSL method.");
  }
}

TEST_F(SSLContextTest, LoadersReportTheirFailures) {
  struct Case {
    const char* Cert;
    const char* Key;
    const char* Root;
    const char* Cipher;
    const char* Text;
  };
  // An empty string leaves that setting alone, so each row provokes one failure. client.key is a
  // readable key, but it does not belong to server.pem, and that is reported as a key error.
  const Case cases[] = {
      {"", "", "missing.pem", "", "Could not load root certificate.\r\n"},
      {"missing.pem", "", "", "", "Could not load certificate.\r\n"},
      {"server.pem", "client.key", "", "", "Could not load key, check password.\r\n"},
      {"server.P12", "server.P12", "", "", "Could not load certificate.\r\n"},  // no such file
      {"", "", "", "NO-SUCH-CIPHER", "SetCipher failed."},
  };
  for (const Case& c : cases) {
    TPxSSLContext context;
    if (*c.Cert) context.CertFile = F(c.Cert);
    if (*c.Key) context.KeyFile = F(c.Key);
    if (*c.Root) context.RootCertFile = F(c.Root);
    context.CipherList = c.Cipher;
    try {
      context.InitContext(TPxSSLCtxMode::sslCtxServer);
      ADD_FAILURE() << c.Text;
    } catch (const EPxOpenSSLError& e) {
      // Only the start is compared, so details after the fixed text may vary.
      EXPECT_EQ(e.Message().rfind(c.Text, 0), 0u) << e.Message();
    }
  }
  // A chain file, PKCS#12 under a capitalised extension, roots loaded into the store.
  PxTest::WriteFile(F("copy.PFX"), PxTest::ReadFile(F("server.p12")));
  // Stands in for the IO handler that normally answers a context's questions; here the password
  // for the bundle is what counts. It is declared before the context that points to it and so
  // outlives it.
  struct Helper : IPxSSLOpenSSLCallbackHelper {
    std::string GetPassword(bool) override { return TLSTestPKI::Password; }
    void StatusInfo(const SSL*, int, int, const std::string&) override {}
    bool VerifyPeer(TPxX509*, bool ok, int, int) override { return ok; }
    TPxSSLIOHandlerSocketOpenSSL* GetIOHandlerSelf() override { return nullptr; }
  } helper;
  TPxSSLContext context;
  context.Parent = &helper;
  context.CertFile = F("copy.PFX");
  context.KeyFile = F("copy.PFX");
  context.RootCertFile = F("ca.pem");
  EXPECT_NO_THROW(context.InitContext(TPxSSLCtxMode::sslCtxServer));
  // Looks at the error queue without removing anything: neither the failed loads above nor this
  // successful one may leave an entry behind, where a later call could take it for its own error.
  EXPECT_EQ(ossl::ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace Praxo
