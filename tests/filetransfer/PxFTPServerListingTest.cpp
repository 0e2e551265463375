// Listings of the rooted file system through LIST, NLST, MLSD, MLST and STAT, read by ftplib,
// curl and lftp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "PxFTPServerFixture.h"
#include "PxTestProcess.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

class PxFTPServerListing : public FTPServerFixture {
 protected:
  void SetUp() override {
    FTPServerFixture::SetUp();
    PxTest::WriteFile(Root + "/a file.txt", "hello");
    PxTest::WriteFile(Root + "/A", "upper");
    PxTest::WriteFile(Root + "/a", "lower!");
    PxTest::WriteFile(Root + "/caf\xE9", "latin-1 name");
    ASSERT_EQ(::mkdir((Root + "/sub").c_str(), 0755), 0);
    PxTest::WriteFile(Root + "/sub/inner", "x");
    ASSERT_EQ(::symlink("a", (Root + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((Root + "/pipe").c_str(), 0644), 0);
  }
};

const char* FtplibListings = R"PY(
import ftplib, os, sys
host, port, user, password, root = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ftp = ftplib.FTP(encoding="latin-1")
ftp.connect(host, port, timeout=20)
ftp.login(user, password)
names = sorted(ftp.nlst())
print("nlst", names)
lines = []
ftp.retrlines("LIST", lines.append)
for line in lines:
    print("list", line)
for name, facts in ftp.mlsd(facts=["type", "size", "modify"]):
    path = os.path.join(root.encode(), name.encode("latin-1"))
    st = os.lstat(path)
    if facts["type"] == "file":
        assert int(facts["size"]) == st.st_size, (name, facts)
    print("mlsd", name, facts["type"])
print("mlst", ftp.sendcmd("MLST a"))
print("stat", ftp.sendcmd("STAT sub"))
ftp.quit()
)PY";

}  // namespace

TEST_F(PxFTPServerListing, FtplibReadsEveryForm) {
  Start();
  PxTest::ProcessResult r = PxTest::RunPython(
      FtplibListings, {"127.0.0.1", std::to_string(Port), FTPUser, FTPPassword, Root});
  ASSERT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  // Names that differ only in case, blanks and 8-bit bytes come as stored; a FIFO is no LIST
  // entry but an MLSD one.
  EXPECT_NE(r.Out.find("nlst ['A', 'a', 'a file.txt', 'caf\xC3\xA9', 'link', 'sub']"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find(" a file.txt\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(" link -> a\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("list d"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("mlsd pipe OS.unix=fifo"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("mlsd sub dir"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("mlst 250-Begin"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("size=6;"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("stat 213-"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(" inner"), std::string::npos) << r.Out;
}

TEST_F(PxFTPServerListing, CurlAndLftpList) {
  Start();
  PxTest::ProcessResult curl = PxTest::RunProcess(
      {"curl", "-sS", "--max-time", "20", "--user", std::string(FTPUser) + ":" + FTPPassword,
       "ftp://127.0.0.1:" + std::to_string(Port) + "/sub/"});
  ASSERT_EQ(curl.ExitCode, 0) << curl.Err;
  EXPECT_NE(curl.Out.find(" inner\n"), std::string::npos) << curl.Out;
  const std::string mirror = Dir.Path() + "/mirror";
  PxTest::ProcessResult lftp = PxTest::RunProcess(
      {"lftp", "-u", std::string(FTPUser) + "," + FTPPassword, "-p", std::to_string(Port), "-e",
       "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
       "mirror sub " +
           mirror + "; cls -1; quit",
       "127.0.0.1"});
  ASSERT_EQ(lftp.ExitCode, 0) << lftp.Out << lftp.Err;
  EXPECT_EQ(PxTest::ReadFile(mirror + "/inner"), "x");
  EXPECT_NE(lftp.Out.find("a file.txt"), std::string::npos) << lftp.Out;
}

TEST_F(PxFTPServerListing, OptsMlstChoosesTheFacts) {
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  EXPECT_EQ(client->Cmd("OPTS MLST type;size;modify;perm;").Last(),
            "200 MLST OPTS size;type;modify;");
  Reply mlst = client->Cmd("MLST a");
  ASSERT_EQ(mlst.Lines.size(), 3u) << mlst.Text();
  EXPECT_EQ(mlst.Lines[0], "250-Begin");
  EXPECT_EQ(mlst.Lines[1].rfind(" type=file;size=6;modify=", 0), 0u) << mlst.Lines[1];
  EXPECT_EQ(mlst.Lines[2], "250 End");
  EXPECT_EQ(client->Cmd("OPTS MLST size type").Last(), "501 Invalid MLST options");
  EXPECT_EQ(client->Cmd("OPTS MLST").Last(), "200 MLST OPTS");
  EXPECT_EQ(client->Cmd("MLST a").Lines[1], "  /a");
  EXPECT_EQ(client->Cmd("LIST").Last(), "425 Can't open data connection.");
  EXPECT_EQ(client->Cmd("STAT").Code, 211);
}
