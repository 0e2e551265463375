// Real FTP clients against the server over the rooted file system: curl, lftp and Python's
// ftplib, on 127.0.0.1 and ::1, each change checked on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "PxFTPServerFixture.h"
#include "PxTestProcess.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

class PxFTPServerPeer : public FTPServerFixture {
 protected:
  void SetUp() override {
    FTPServerFixture::SetUp();
    PxTest::WriteFile(Root + "/a.txt", "hello");
    ASSERT_EQ(::mkdir((Root + "/sub").c_str(), 0755), 0);
  }
  std::string Mtime(const std::string& relative) {
    struct stat info {};
    ::stat((Root + "/" + relative).c_str(), &info);
    return std::to_string(info.st_mtim.tv_sec);
  }
};

// The login, path and file commands through ftplib; prints what the server answered.
const char* FtplibScript = R"PY(
import ftplib, sys
host, port, user, password, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ftp = ftplib.FTP()
ftp.connect(host, port, timeout=10)
if mode == "account":
    resp = ftp.sendcmd("USER " + user)
    resp = ftp.sendcmd("PASS " + password)
    print("pass", resp[:3])
    print("acct", ftp.sendcmd("ACCT A1")[:3])
else:
    print("login", ftp.login(user, password)[:3])
print("pwd", ftp.pwd())
if mode == "anonymous":
    print("size", ftp.size("a.txt"))
    try:
        ftp.mkd("nope")
    except ftplib.error_perm as e:
        print("mkd refused", str(e)[:3])
    ftp.quit()
    sys.exit(0)
ftp.cwd("sub")
print("pwd", ftp.pwd())
ftp.cwd("..")
print("cdup", ftp.sendcmd("CDUP")[:3])
print("mkd", ftp.mkd("made"))
ftp.rename("a.txt", "made/b.txt")
print("size", ftp.size("made/b.txt"))
print("mdtm", ftp.sendcmd("MDTM made/b.txt"))
print("set", ftp.sendcmd("MDTM 20200102030405 made/b.txt")[:3])
print("mdtm", ftp.sendcmd("MDTM made/b.txt"))
print("rein", ftp.sendcmd("REIN")[:3])
try:
    ftp.pwd()
except ftplib.error_perm as e:
    print("after rein", str(e)[:3])
ftp.login(user, password, "A1")
ftp.delete("made/b.txt")
ftp.rmd("made")
ftp.quit()
)PY";

}  // namespace

TEST_F(PxFTPServerPeer, FtplibRunsTheFileCommandsOnBothFamilies) {
  Start(true, true, true);
  for (const char* host : {"127.0.0.1", "::1"}) {
    PxTest::ProcessResult r =
        PxTest::RunPython(FtplibScript, {host, std::to_string(Port), FTPUser, FTPPassword, "user"});
    ASSERT_EQ(r.ExitCode, 0) << host << "\n" << r.Out << r.Err;
    EXPECT_NE(r.Out.find("login 230"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("pwd /sub"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("cdup 250"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("size 5"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("set 253"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("mdtm 213 20200102030405"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("rein 220"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("after rein 530"), std::string::npos) << r.Out;
    EXPECT_FALSE(Exists("made"));
    EXPECT_FALSE(Exists("a.txt"));
    PxTest::WriteFile(Root + "/a.txt", "hello");
  }
}

TEST_F(PxFTPServerPeer, FtplibLogsInAnonymouslyThroughTheEventAndWithAnAccount) {
  Server.OnUserLogin = [](TPxFTPServerContext* context, const std::string& user,
                          const std::string& password, bool& ok) {
    ok = password == "pw";
    context->SetAccountNeeded(user == "acct");
  };
  Server.SetOnUserAccount([](TPxFTPServerContext*, const std::string&, const std::string&,
                             const std::string& account, bool& ok) { ok = account == "A1"; });
  Start(true, false);
  PxTest::ProcessResult anonymous = PxTest::RunPython(
      FtplibScript, {"127.0.0.1", std::to_string(Port), "anonymous", "me@example", "anonymous"});
  ASSERT_EQ(anonymous.ExitCode, 0) << anonymous.Out << anonymous.Err;
  EXPECT_NE(anonymous.Out.find("size 5"), std::string::npos);
  EXPECT_NE(anonymous.Out.find("mkd refused 550"), std::string::npos) << anonymous.Out;
  EXPECT_FALSE(Exists("nope"));

  PxTest::ProcessResult event =
      PxTest::RunPython(FtplibScript, {"127.0.0.1", std::to_string(Port), "eve", "pw", "user"});
  ASSERT_EQ(event.ExitCode, 0) << event.Out << event.Err;
  EXPECT_NE(event.Out.find("set 253"), std::string::npos) << event.Out;

  PxTest::WriteFile(Root + "/a.txt", "hello");
  PxTest::ProcessResult account =
      PxTest::RunPython(FtplibScript, {"127.0.0.1", std::to_string(Port), "acct", "pw", "account"});
  ASSERT_EQ(account.ExitCode, 0) << account.Out << account.Err;
  EXPECT_NE(account.Out.find("pass 332"), std::string::npos) << account.Out;
  EXPECT_NE(account.Out.find("acct 230"), std::string::npos) << account.Out;
}

TEST_F(PxFTPServerPeer, CurlQuotesThePathCommands) {
  Start(true, true, true);
  for (const char* host : {"127.0.0.1", "[::1]"}) {
    PxTest::ProcessResult r =
        PxTest::RunProcess({"curl",
                            "-sS",
                            "-v",
                            "-I",
                            "--max-time",
                            "20",
                            "--user",
                            std::string(FTPUser) + ":" + FTPPassword,
                            "-Q",
                            "MKD made",
                            "-Q",
                            "RNFR a.txt",
                            "-Q",
                            "RNTO made/b.txt",
                            "-Q",
                            "MDTM 20200102030405 made/b.txt",
                            "-Q",
                            "-DELE /made/b.txt",
                            "-Q",
                            "-RMD /made",
                            "ftp://" + std::string(host) + ":" + std::to_string(Port) + "/sub/"});
    ASSERT_EQ(r.ExitCode, 0) << host << "\n" << r.Err;
    for (const char* reply :
         {"< 230 User logged in", "< 257 Requested file action okay", "< 350 ", "< 250 Requested",
          "< 253 Date/time changed okay.", "< 250 CWD Command successful."})
      EXPECT_NE(r.Err.find(reply), std::string::npos) << reply << "\n" << r.Err;
    EXPECT_FALSE(Exists("made"));
    EXPECT_FALSE(Exists("a.txt"));
    PxTest::WriteFile(Root + "/a.txt", "hello");
  }
  // An anonymous curl reads the size and time of a file and changes nothing.
  PxTest::ProcessResult head =
      PxTest::RunProcess({"curl", "-sS", "-I", "--max-time", "20", "-Q", "MKD evil",
                          "ftp://127.0.0.1:" + std::to_string(Port) + "/a.txt"});
  EXPECT_NE(head.ExitCode, 0);
  EXPECT_FALSE(Exists("evil"));
  PxTest::ProcessResult size =
      PxTest::RunProcess({"curl", "-sS", "-v", "-I", "--max-time", "20",
                          "ftp://127.0.0.1:" + std::to_string(Port) + "/a.txt"});
  EXPECT_NE(size.Err.find("< 213 5"), std::string::npos) << size.Err;
}

TEST_F(PxFTPServerPeer, LftpRunsTheFileCommandsOnBothFamilies) {
  Start(true, true, true);
  for (const char* host : {"127.0.0.1", "::1"}) {
    const std::string script =
        "set net:max-retries 1; set net:timeout 10; set cmd:fail-exit yes; "
        "cd sub; pwd; cd ..; mkdir made; mv a.txt made/b.txt; quote MDTM 20200102030405 "
        "made/b.txt; quote MDTM made/b.txt; quote SIZE made/b.txt; rm made/b.txt; rmdir made; quit";
    PxTest::ProcessResult r =
        PxTest::RunProcess({"lftp", "-d", "-u", std::string(FTPUser) + "," + FTPPassword, "-p",
                            std::to_string(Port), "-e", script, host});
    ASSERT_EQ(r.ExitCode, 0) << host << "\n" << r.Out << r.Err;
    const std::string all = r.Out + r.Err;
    EXPECT_NE(all.find("/sub"), std::string::npos) << all;
    EXPECT_NE(all.find("253 Date/time changed okay."), std::string::npos) << all;
    EXPECT_NE(all.find("213 20200102030405"), std::string::npos) << all;
    EXPECT_NE(all.find("213 5"), std::string::npos) << all;
    EXPECT_FALSE(Exists("made"));
    EXPECT_FALSE(Exists("a.txt"));
    PxTest::WriteFile(Root + "/a.txt", "hello");
  }
}
