// The extension commands: SITE sub-commands, OPTS MODE Z, MFMT, MFF, the checksums and COMB.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "Protocols/hashes/PxFIPS.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "PxFTPServerFixture.h"
#include "PxTestProcess.h"
#include "rtl/PxConvert.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

class PxFTPServerExtension : public FTPServerFixture {};

/// The digests Python computes of bytes [start, end) of the file.
std::string PythonDigest(const std::string& file, const std::string& kind, int start, int end) {
  // The arguments reach Python through sys.argv, so a file name with a space needs no quoting. The
  // slice includes start and excludes end. The CRC is printed as eight upper-case digits and the
  // hashes in lower case, so callers compare with SameText.
  PxTest::ProcessResult r = PxTest::RunPython(
      "import sys, zlib, hashlib\n"
      "data = open(sys.argv[1], 'rb').read()[int(sys.argv[3]):int(sys.argv[4])]\n"
      "k = sys.argv[2]\n"
      "print('%08X' % zlib.crc32(data) if k == 'XCRC' else hashlib.new({'XMD5': 'md5', 'MD5': "
      "'md5', 'XSHA1': 'sha1', 'XSHA256': 'sha256', 'XSHA512': 'sha512'}[k], data).hexdigest())\n",
      {file, kind, std::to_string(start), std::to_string(end)});
  return Trim(r.Out);
}

}  // namespace

TEST_F(PxFTPServerExtension, SiteCommandsGoToTheirEvents) {
  std::uint32_t attributes = 0;
  std::int32_t chmod = 0;
  Server.OnSetATTRIB = [&attributes](TPxFTPServerContext*, std::uint32_t& value, const std::string&,
                                     bool&) { attributes = value; };
  Server.OnSiteCHMOD = [&chmod](TPxFTPServerContext*, std::int32_t& value, const std::string&,
                                bool&) { chmod = value; };
  // This event refuses only zero, so 077 goes through below and 0 gets the 553.
  Server.OnSiteUMASK = [](TPxFTPServerContext*, std::int32_t& value, bool& ok) { ok = value != 0; };
  Server.OnSiteCHOWN = [](TPxFTPServerContext*, std::string& owner, std::string& group,
                          const std::string&,
                          bool& ok) { ok = owner == "bob" && group == "staff"; };
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  Reply attrib = client->Cmd("SITE ATTRIB +RH file");
  EXPECT_EQ(attrib.Code, 220);
  // R is bit 0x01 and H is bit 0x02, so the event receives both in one value, 0x03.
  EXPECT_EQ(attributes, 0x03u);
  EXPECT_EQ(attrib.Lines[0], "220-site attrib : +FILE_ATTRIBUTE_READONLY");
  EXPECT_EQ(attrib.Lines[1], "220-site attrib : +FILE_ATTRIBUTE_HIDDEN");
  EXPECT_EQ(attrib.Last(), "220 site attrib done, total 2 attributes changed.");
  EXPECT_EQ(client->Cmd("SITE ATTRIB +RN file").Last(), "550  failed, invalid attribute.");
  EXPECT_EQ(client->Cmd("SITE CHMOD 644 file").Last(), "220 CHMOD command successful.");
  // The event gets the digits as the decimal number 644, not the octal mode 0644, which would be
  // 420.
  EXPECT_EQ(chmod, 644);
  // 8 is not an octal digit, so the command is refused.
  EXPECT_EQ(client->Cmd("SITE CHMOD 8 file").Last(), "550 \"CHMOD\" Command not implemented.");
  EXPECT_EQ(client->Cmd("SITE UMASK").Last(), "200 Current UMASK is 022");
  EXPECT_EQ(client->Cmd("SITE UMASK 077").Last(), "200 UMASK set to 077 (was 022)");
  EXPECT_EQ(client->Cmd("SITE UMASK 0").Last(), "553 Permission denied.");
  EXPECT_EQ(client->Cmd("SITE CHOWN bob:staff file").Code, 220);
  EXPECT_EQ(client->Cmd("SITE CHOWN eve file").Last(), "553 Permission denied.");
  EXPECT_EQ(client->Cmd("SITE DIRSTYLE").Last(), "500 Invalid SITE command.");
}

TEST_F(PxFTPServerExtension, OptsModeZSetsTheLevel) {
  TPxCompressorZLib compressor;
  // The server gets a pointer to a local object, and gets it before Start().
  Server.SetCompressor(&compressor);
  Start();
  auto client = Connect();
  client->Login();
  struct Case {
    const char* Line;
    std::string Level;  // the level line, or the 501 reply
  };
  // A successful reply ends with the METHOD line, so that is what Last() sees; the level stands on
  // the line before it and is checked after the loop. Level 9 is refused although zlib itself has
  // such a level.
  const Case cases[] = {
      {"OPTS MODE Z LEVEL 5", "200 MODE Z METHOD set to 8."},
      {"OPTS MODE Z LEVEL 9", "501 Invalid LEVEL 9 options"},
      {"OPTS MODE Z ENGINE zlib", "200 MODE Z METHOD set to 8."},
      {"OPTS MODE Z LEVEL", "501 Invalid LEVEL options"},
  };
  for (const Case& c : cases) EXPECT_EQ(client->Cmd(c.Line).Last(), c.Level) << c.Line;
  Reply level = client->Cmd("OPTS MODE Z LEVEL 3");
  ASSERT_EQ(level.Lines.size(), 3u);
  EXPECT_EQ(level.Lines[1], "200-MODE Z LEVEL set to 3.");
  // Choosing the engine puts the level at 7, even though the command before it had set 3.
  EXPECT_EQ(client->Cmd("OPTS MODE Z ENGINE zlib").Lines[1], "200-MODE Z LEVEL set to 7.");
  EXPECT_EQ(client->Cmd("MODE Z").Last(), "200 Mode set to Z.");
}

TEST_F(PxFTPServerExtension, ChecksumsEqualPythonsOverTheirRange) {
  std::string data;
  // The pattern repeats only every 251 bytes, so a range that is off by a few bytes gives another
  // digest.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 31 % 251);
  PxTest::WriteFile(Root + "/a file.bin", data);
  PxTest::WriteFile(Root + "/b.bin", "bee");
  // The SHA-2 digests come from OpenSSL's provider, which the package start-up installs.
  PxProtocolsPackage::Startup();
  ASSERT_TRUE(PxSSLOpenSSL::LoadOpenSSLLibrary());
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  for (const char* word : {"XCRC", "XMD5", "XSHA1", "XSHA256", "XSHA512"}) {
    // The end is exclusive: "10 20" covers the ten bytes 10 to 19, the same as Python's slice.
    Reply part = client->Cmd(std::string(word) + " \"a file.bin\" 10 20");
    EXPECT_EQ(part.Code, 250) << word << part.Text();
    // substr(4) drops the reply code and the space after it, leaving the bare digest.
    EXPECT_TRUE(SameText(part.Last().substr(4), PythonDigest(Root + "/a file.bin", word, 10, 20)))
        << word << " " << part.Last();
    Reply whole = client->Cmd(std::string(word) + " b.bin");
    EXPECT_TRUE(SameText(whole.Last().substr(4), PythonDigest(Root + "/b.bin", word, 0, 3)))
        << word;
    // An end past the file is its end; a range that runs backwards is refused.
    Reply past = client->Cmd(std::string(word) + " \"a file.bin\" 4990 99999");
    EXPECT_TRUE(
        SameText(past.Last().substr(4), PythonDigest(Root + "/a file.bin", word, 4990, 5000)));
    EXPECT_EQ(client->Cmd(std::string(word) + " \"a file.bin\" 20 10").Code, 501) << word;
    // A start past the 5000 bytes of the file is refused, whereas an end past them is only cut
    // back.
    EXPECT_EQ(client->Cmd(std::string(word) + " \"a file.bin\" 6000").Code, 501) << word;
  }
  Reply md5 = client->Cmd("MD5 b.bin");
  EXPECT_EQ(md5.Code, 251);
  EXPECT_TRUE(SameText(md5.Last().substr(4), PythonDigest(Root + "/b.bin", "MD5", 0, 3)));
  // One missing file fails the whole list, even though b.bin exists.
  EXPECT_EQ(client->Cmd("MMD5 b.bin,missing").Code, 504);
  EXPECT_EQ(client->Cmd("MMD5 b.bin").Code, 252);

  // FIPS mode leaves the SHA digests only.
  auto saved = PxFIPS::GetFIPSMode;
  // The hook is shared by the whole process, so it must be put back before other tests run. The
  // checks in between are EXPECTs, which do not leave the function early and skip the restore.
  PxFIPS::GetFIPSMode = [] { return true; };
  EXPECT_EQ(client->Cmd("XSHA1 b.bin").Code, 250);
  for (const char* refused : {"XCRC b.bin", "XMD5 b.bin", "MD5 b.bin", "MMD5 b.bin"})
    EXPECT_EQ(client->Cmd(refused).Code, 500) << refused;
  PxFIPS::GetFIPSMode = saved;
}

TEST_F(PxFTPServerExtension, TimesAndCombinedFiles) {
  PxTest::WriteFile(Root + "/t.txt", "t");
  PxTest::WriteFile(Root + "/p1", "one,");
  PxTest::WriteFile(Root + "/p2", "two");
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  EXPECT_EQ(client->Cmd("MFMT 20200102030405 t.txt").Last(), "213 Modify=20200102030405 /t.txt");
  struct stat info {};
  ASSERT_EQ(::stat((Root + "/t.txt").c_str(), &info), 0);
  // The MFMT time is read as UTC: 2 January 2020 00:00:00 is 1577923200, and 3:04:05 adds 11045
  // seconds.
  EXPECT_EQ(info.st_mtim.tv_sec, 1577934245);
  // The first name is the target and the others are appended in the order given, hence "one,two".
  // A target without any source gets 501 below.
  EXPECT_EQ(client->Cmd("COMB \"whole\" \"p1\" \"p2\"").Last(), "250 File Operation Successful");
  EXPECT_EQ(PxTest::ReadFile(Root + "/whole"), "one,two");
  EXPECT_EQ(client->Cmd("COMB whole").Code, 501);
  EXPECT_EQ(client->Cmd("CLNT tester 1.0").Last(), "200 Noted.");
}
