// The OpenSSL loader against fake libraries built here (wrong versions, a missing export) and the
// real ones; the routine layer's error packing, time decoding and error routing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "PxTestProcess.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/tls/PxSSLOpenSSLHeaders.h"

namespace Praxo {
namespace {

namespace ossl = PxSSLOpenSSLHeaders;

// Where the dynamic loader finds a real library.
std::string RealLibraryPath(const char* name) {
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
  dlclose(handle);
  return path;
}

// Compiles C source into a shared library in the folder.
void BuildLibrary(const PxTest::TempDir& dir, const std::string& fileName,
                  const std::string& source) {
  std::string src = dir.File(fileName + ".c");
  PxTest::WriteFile(src, source);
  PxTest::ProcessResult r =
      PxTest::RunProcess({"cc", "-shared", "-fPIC", "-o", dir.File(fileName), src});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
}

std::string FakeCrypto(unsigned long number, const std::string& text) {
  return "unsigned long OpenSSL_version_num(void) { return " + std::to_string(number) +
         "UL; }\nconst char* OpenSSL_version(int t) { (void)t; return \"" + text + "\"; }\n";
}

class OpenSSLLoader : public ::testing::Test {
 protected:
  void SetUp() override { PxSSLOpenSSL::UnLoadOpenSSLLibrary(); }
  void TearDown() override {
    ossl::PxOpenSSLSetLibPath("");
    PxSSLOpenSSL::UnLoadOpenSSLLibrary();
  }
};

TEST_F(OpenSSLLoader, RefusesLibrariesThatAreNotOpenSSL3) {
  struct Case {
    unsigned long Number;
    const char* Text;
    const char* Line;
  };
  const Case cases[] = {
      {0x1010117fUL, "OpenSSL 1.1.1w  11 Sep 2023", "Unsupported SSL Library version: 1010117F."},
      {0x40000000UL, "OpenSSL 4.0.0 1 Apr 2026", "Unsupported SSL Library version: 40000000."},
      {0x30000000UL, "LibreSSL 3.8.2", "Unsupported SSL Library: LibreSSL 3.8.2."},
  };
  for (const Case& c : cases) {
    PxTest::TempDir dir;
    BuildLibrary(dir, "libcrypto.so.3", FakeCrypto(c.Number, c.Text));
    BuildLibrary(dir, "libssl.so.3", "int fake_ssl_marker;\n");
    ossl::PxOpenSSLSetLibPath(dir.Path());  // no trailing delimiter: one is added
    EXPECT_EQ(ossl::GOpenSSLDirectory(), dir.Path() + "/");
    EXPECT_FALSE(PxSSLOpenSSL::LoadOpenSSLLibrary()) << c.Text;
    EXPECT_EQ(ossl::GOpenSSLLoadErrors().Text(), std::string(c.Line) + "\r\n") << c.Text;
    EXPECT_FALSE(PxSSLOpenSSL::GOpenSSLLoaded().Value());
    EXPECT_EQ(ossl::GetCryptLibHandle(), nullptr);
    EXPECT_EQ(ossl::SSL_CTX_new, nullptr);
  }
}

TEST_F(OpenSSLLoader, MissingFileAndMissingExportAreListedAndRetried) {
  PxTest::TempDir dir;
  ossl::PxOpenSSLSetLibPath(dir.Path() + "/");
  EXPECT_FALSE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  EXPECT_EQ(ossl::WhichFailedToLoad(),
            "\"Failed to load " + dir.Path() + "/libcrypto.so.3 (error #126).\"");

  // The real crypto library beside an SSL library that has every required export but one.
  std::string realCrypto = RealLibraryPath("libcrypto.so.3");
  std::string realSSL = RealLibraryPath("libssl.so.3");
  ASSERT_FALSE(realCrypto.empty());
  ASSERT_FALSE(realSSL.empty());
  ASSERT_EQ(symlink(realCrypto.c_str(), dir.File("libcrypto.so.3").c_str()), 0);
  std::string stubs;
  for (const auto& entry : ossl::EntryPoints())
    if (entry.Library == ossl::TPxOpenSSLLibrary::SSL && std::string(entry.Name) != "SSL_CTX_new")
      stubs += "void " + std::string(entry.Name) + "(void) {}\n";
  BuildLibrary(dir, "libssl.so.3", stubs);
  EXPECT_FALSE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  EXPECT_EQ(ossl::WhichFailedToLoad(), "SSL_CTX_new");
  EXPECT_FALSE(PxSSLOpenSSL::GOpenSSLLoaded().Value());

  // The next need tries again from the files.
  ASSERT_EQ(unlink(dir.File("libssl.so.3").c_str()), 0);
  ASSERT_EQ(symlink(realSSL.c_str(), dir.File("libssl.so.3").c_str()), 0);
  EXPECT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary()) << ossl::WhichFailedToLoad();
  EXPECT_EQ(ossl::WhichFailedToLoad(), "");
}

TEST_F(OpenSSLLoader, RealLibrariesBindEveryRequiredExport) {
  EXPECT_EQ(ossl::RAND_status(), 0);  // not bound yet
  EXPECT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary()) << ossl::WhichFailedToLoad();
  EXPECT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());  // once loaded, at once
  EXPECT_EQ(ossl::WhichFailedToLoad(), "");
  for (const auto& entry : ossl::EntryPoints()) {
    if (!entry.Required) continue;
    EXPECT_NE(*entry.Slot, nullptr) << entry.Name;
  }
  EXPECT_TRUE(ossl::IsOpenSSL_3x());
  EXPECT_TRUE(ossl::IsOpenSSL_SSLv23_Available());
  EXPECT_TRUE(ossl::IsOpenSSL_TLSv1_2_Available());
  EXPECT_FALSE(ossl::IsOpenSSL_SSLv2_Available());
  EXPECT_EQ(PxSSLOpenSSL::OpenSSLVersion().rfind("OpenSSL 3.", 0), 0u);
  EXPECT_EQ(ossl::RAND_status(), 1);
  unsigned char bytes[16] = {};
  EXPECT_EQ(ossl::RAND_bytes(bytes, sizeof bytes), 1);

  PxSSLOpenSSL::UnLoadOpenSSLLibrary();
  EXPECT_EQ(ossl::SSL_CTX_new, nullptr);
  EXPECT_EQ(ossl::GetSSLLibHandle(), nullptr);
  EXPECT_EQ(PxSSLOpenSSL::OpenSSLVersion().rfind("OpenSSL 3.", 0), 0u);  // loads again
}

TEST_F(OpenSSLLoader, FirstUseFromSeveralThreadsLoadsOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> loaded{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { loaded += PxSSLOpenSSL::LoadOpenSSLLibrary() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loaded.load(), 8);
  EXPECT_EQ(ossl::WhichFailedToLoad(), "");
}

TEST(OpenSSLRoutines, ErrorPacking) {
  // OpenSSL 3 packs library and reason; the function field is gone.
  unsigned long code = ossl::ERR_PACK(20, 176, 2);
  EXPECT_EQ(ossl::ERR_GET_LIB(code), 20);
  EXPECT_EQ(ossl::ERR_GET_FUNC(code), 0);
  EXPECT_EQ(ossl::ERR_GET_REASON(code), 2);
  EXPECT_FALSE(ossl::ERR_FATAL_ERROR(code));
  EXPECT_TRUE(ossl::ERR_FATAL_ERROR(ossl::ERR_PACK(20, 0, ERR_R_MALLOC_FAILURE)));
}

TEST(OpenSSLRoutines, UTCTimeDecode) {
  struct Case {
    const char* Text;
    int Result;
    int Year, Month, Day, Hour, Minute, Second, ZoneHours, ZoneMinutes;
  };
  const Case cases[] = {
      {"991231235959Z", 1, 1999, 12, 31, 23, 59, 59, 0, 0},
      {"000101000000Z", 1, 2000, 1, 1, 0, 0, 0, 0, 0},
      {"491231235959Z", 1, 2049, 12, 31, 23, 59, 59, 0, 0},
      {"500101000000Z", 1, 1950, 1, 1, 0, 0, 0, 0, 0},
      // The zone is hours, one separator, minutes.
      {"200229120000+05:30", 1, 2020, 2, 29, 12, 0, 0, 5, 30},
      {"200229120000-01'30", 1, 2020, 2, 29, 12, 0, 0, -1, -30},
      {"200229120000+0530", 1, 2020, 2, 29, 12, 0, 0, 0, 0},  // zone cut short: ignored
      {"20022912000", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"2002291200x0Z", 0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int zh = 0, zm = 0;
    EXPECT_EQ(ossl::UTC_Time_Decode(std::string_view(c.Text), y, mo, d, h, mi, s, zh, zm),
              c.Result)
        << c.Text;
    EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, zh, zm}),
              std::vector<int>({c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.ZoneHours,
                                c.ZoneMinutes}))
        << c.Text;
  }
}

TEST(OpenSSLRoutines, SystemCallErrorWithEmptyQueue) {
  ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  ossl::ERR_clear_error();
  try {
    EPxOpenSSLAPISSLError::RaiseExceptionCode<EPxOSSLConnectError>(SSL_ERROR_SYSCALL, 0,
                                                                   "Error connecting with SSL.");
    FAIL();
  } catch (const EPxOSSLConnectError& e) {
    EXPECT_EQ(e.Message(), "Error connecting with SSL.\r\nEOF was observed that violates the protocol");
    EXPECT_EQ(e.ErrorCode(), SSL_ERROR_SYSCALL);
    EXPECT_EQ(e.RetCode(), 0);
  }
  try {
    EPxOpenSSLAPISSLError::RaiseExceptionCode(SSL_ERROR_SYSCALL, 0, "");
    FAIL();
  } catch (const EPxOpenSSLAPISSLError& e) {
    EXPECT_EQ(e.Message(), "EOF was observed that violates the protocol");
  }
  // A queued library error becomes the underlying crypto error with OpenSSL's text.
  ossl::ERR_clear_error();
  BIO* missing = ossl::BIO_new_file("/nonexistent/file.pem", "r");
  EXPECT_EQ(missing, nullptr);
  try {
    EPxOpenSSLAPISSLError::RaiseExceptionCode(SSL_ERROR_SSL, -1, "Loading");
    FAIL();
  } catch (const EPxOSSLUnderlyingCryptoError& e) {
    EXPECT_EQ(e.Message().rfind("Loading\r\nerror:", 0), 0u) << e.Message();
    EXPECT_NE(e.ErrorCode(), 0u);
  }
}

}  // namespace
}  // namespace Praxo
