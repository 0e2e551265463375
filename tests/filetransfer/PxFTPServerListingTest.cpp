// Listings of the rooted file system through LIST, NLST, MLSD, MLST and STAT, read by ftplib,
// curl and lftp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "PxFTPServerFixture.h"
#include "PxTestProcess.h"

using namespace Praxo;
using namespace PxFTPTest;

namespace {

class PxFTPServerListing : public FTPServerFixture {
 protected:
  // The base SetUp creates Root, so it has to run before the entries are written.
  void SetUp() override {
    FTPServerFixture::SetUp();
    PxTest::WriteFile(Root + "/a file.txt", "hello");
    // A and a need a file system that tells case apart. Their lengths differ as well, 5 and 6
    // bytes, so a reported size shows which of the two was read.
    PxTest::WriteFile(Root + "/A", "upper");
    PxTest::WriteFile(Root + "/a", "lower!");
    // A single Latin-1 byte for the last letter, which is not valid UTF-8 on its own.
    PxTest::WriteFile(Root + "/caf\xE9", "latin-1 name");
    ASSERT_EQ(::mkdir((Root + "/sub").c_str(), 0755), 0);
    PxTest::WriteFile(Root + "/sub/inner", "x");
    // The target is stored as the relative text "a", which is what LIST is expected to show after
    // the arrow.
    ASSERT_EQ(::symlink("a", (Root + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((Root + "/pipe").c_str(), 0644), 0);
  }
};

// Each line of output starts with the form it came from, so the test can search for "nlst",
// "list", "mlsd" and so on. Latin-1 maps every byte to one character and back, which lets lstat
// find the 8-bit name under root. A wrong size fails the assert and a name not on disk makes lstat
// raise; either way the script exits with an error.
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
  // The blank before and the line end after the name show that it is the complete last column,
  // inner blanks included.
  EXPECT_NE(r.Out.find(" a file.txt\n"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find(" link -> a\n"), std::string::npos) << r.Out;
  // "list " is the script's prefix and d the first letter of the mode column, so this is the
  // folder sub.
  EXPECT_NE(r.Out.find("list d"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("mlsd pipe OS.unix=fifo"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("mlsd sub dir"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("mlst 250-Begin"), std::string::npos) << r.Out;
  // The script prints sizes only in the MLST reply, so this is the size of a, not the 5 bytes of
  // A.
  EXPECT_NE(r.Out.find("size=6;"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("stat 213-"), std::string::npos) << r.Out;
  // inner lies only in sub, so it can come from STAT sub alone; the other commands list the root.
  EXPECT_NE(r.Out.find(" inner"), std::string::npos) << r.Out;
}

TEST_F(PxFTPServerListing, CurlAndLftpList) {
  Start();
  PxTest::ProcessResult curl = PxTest::RunProcess(
      {"curl", "-sS", "--max-time", "20", "--user", std::string(FTPUser) + ":" + FTPPassword,
       "ftp://127.0.0.1:" + std::to_string(Port) + "/sub/"});
  ASSERT_EQ(curl.ExitCode, 0) << curl.Err;
  EXPECT_NE(curl.Out.find(" inner\n"), std::string::npos) << curl.Out;
  // Beside the served root, not in it, so the copy does not become part of the listing.
  const std::string mirror = Dir.Path() + "/mirror";
  // cmd:fail-exit makes lftp stop with an error code when a command fails, so the exit code covers
  // mirror as well as cls.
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
  // The reply names the facts now in force in the server's own order, not the client's, and leaves
  // out perm.
  EXPECT_EQ(client->Cmd("OPTS MLST type;size;modify;perm;").Last(),
            "200 MLST OPTS size;type;modify;");
  Reply mlst = client->Cmd("MLST a");
  ASSERT_EQ(mlst.Lines.size(), 3u) << mlst.Text();
  EXPECT_EQ(mlst.Lines[0], "250-Begin");
  // The facts come as type, size, modify, another order than in the OPTS reply. The leading blank
  // marks a line inside a multi-line reply.
  EXPECT_EQ(mlst.Lines[1].rfind(" type=file;size=6;modify=", 0), 0u) << mlst.Lines[1];
  EXPECT_EQ(mlst.Lines[2], "250 End");
  // Without semicolons the list is refused, whereas an empty list is valid and turns all facts
  // off.
  EXPECT_EQ(client->Cmd("OPTS MLST size type").Last(), "501 Invalid MLST options");
  EXPECT_EQ(client->Cmd("OPTS MLST").Last(), "200 MLST OPTS");
  // With no facts left, the first blank opens the line and the second separates the empty fact
  // list from the path.
  EXPECT_EQ(client->Cmd("MLST a").Lines[1], "  /a");
  // No PASV or PORT came before, so LIST has no data connection to use. The session goes on, as
  // the STAT after it shows.
  EXPECT_EQ(client->Cmd("LIST").Last(), "425 Can't open data connection.");
  EXPECT_EQ(client->Cmd("STAT").Code, 211);
}

// ---- what the listing commands hand to the application's events --------------------------------

namespace {

/// What OnListDirectory saw, and the writer's settings at that moment.
struct Seen {
  std::string Path, Command, Switches, OutputSwitches;
  TPxDirOutputFormat OutputFormat = TPxDirOutputFormat::doUnix;
  // Grows over the whole test, so callers compare it with an earlier value to see that a command
  // raised the event exactly once.
  int Calls = 0;
};

class PxFTPServerListingEvents : public FTPServerFixture {
 protected:
  // Meant for Start(false), where no file system is set and the listing comes from this event. It
  // adds one fixed entry, enough for every format to send some data.
  void Listen() {
    Server.OnListDirectory = [this](TPxFTPServerContext*, const std::string& path,
                                    TPxFTPListOutput& output, const std::string& command,
                                    const std::string& switches) {
      // The handler runs on the server's side while the test reads Last from its own thread, so
      // both take the lock.
      std::lock_guard<std::mutex> lock(Lock);
      // Last.Calls on the right is still the old value, because the new Seen is built in full
      // before it is assigned.
      Last = {path, command, switches, output.Switches(), output.DirFormat(), Last.Calls + 1};
      TPxFTPListOutputItem& item = *output.Add();
      item.SetFileName("x");
      item.SetItemType(TPxDirItemType::ditFile);
      item.SetModifiedDate(EncodeDate(2020, 1, 2));
    };
  }
  Seen Taken() {
    std::lock_guard<std::mutex> lock(Lock);
    return Last;
  }
  /// The command over a passive data connection: the preliminary reply, the data and the
  /// final reply.
  struct Listing {
    Reply Opening, Final;
    std::string Data;
  };
  // The data connection is made before the command is sent, so the server can answer 125 at once.
  // The data is read to its end before the final reply is read from the control connection.
  Listing Run(RawClient& client, const std::string& command) {
    Listing result;
    Reply pasv = client.Cmd("PASV");
    const int fd = ConnectFrom("", "127.0.0.1", PasvPort(pasv.Last()));
    EXPECT_GE(fd, 0) << pasv.Text();
    // EXPECT_GE does not leave the function, and ASSERT cannot be used in one that returns a
    // value, hence the explicit return.
    if (fd < 0) return result;
    result.Opening = client.Cmd(command);
    // A refused command has no data and no second reply: the refusal stays in Opening, and Final
    // keeps code 0.
    if (result.Opening.Code != 125) {
      ::close(fd);
      return result;
    }
    // Returns when the server closes the data connection, and closes fd itself.
    result.Data = ReadAll(fd);
    result.Final = client.Read();
    return result;
  }

  std::mutex Lock;
  Seen Last;
};

}  // namespace

TEST_F(PxFTPServerListingEvents, SwitchesAndFormatsReachTheWriter) {
  using F = TPxFTPDirFormat;
  using O = TPxDirOutputFormat;
  // In the rows below, the Unix and MS-DOS formats announce /bin/ls for LIST and for NLST with
  // switches, and a file list for plain NLST. EPLF uses the third text for both commands.
  const char* binLs = "125 Opening ASCII mode data connection for /bin/ls.";
  const char* fileList = "125 Opening ASCII mode data connection for file list.";
  const char* okay = "125 File status okay; about to open data connection.";
  struct Case {
    F Format;
    bool Toggle;  ///< SITE DIRSTYLE first (the MS-DOS formats start with MS-DOS lines)
    const char* Command;
    const char* Opening;
    const char* Path;            ///< as the event gets it
    const char* Switches;        ///< as the event gets it
    const char* OutputSwitches;  ///< what the writer is told
    O Output;
  };
  // The event gets the path with a closing slash and the switches with their dash; EPLF removes R
  // from them, so -R arrives as a bare dash. The writer gets letters only, in the fixed order l,
  // a, T: -Tal becomes laT, and -RtLA becomes nothing, since L and A are not l and a. With EPLF or
  // MS-DOS lines only l is passed on, so -laT gives l; after SITE DIRSTYLE the lines are Unix ones
  // and it gives laT.
  const Case cases[] = {
      {F::ftpdfUnix, false, "LIST -la /pub", binLs, "/pub/", "-la", "la", O::doUnix},
      {F::ftpdfUnix, false, "LIST", binLs, "/", "", "", O::doUnix},
      {F::ftpdfUnix, false, "NLST", fileList, "/", "", "", O::doUnix},
      {F::ftpdfUnix, false, "NLST -l", binLs, "/", "-l", "l", O::doUnix},
      // Only l, a and T go on, compared with case.
      {F::ftpdfUnix, false, "LIST -RtLA /pub/", binLs, "/pub/", "-RtLA", "", O::doUnix},
      {F::ftpdfUnix, false, "LIST -Tal", binLs, "/", "-Tal", "laT", O::doUnix},
      {F::ftpdfEPLF, false, "LIST -R", okay, "/", "-", "", O::doEPLF},
      {F::ftpdfEPLF, false, "NLST -laRT", okay, "/", "-laT", "l", O::doEPLF},
      {F::ftpdfDOS, false, "LIST -laT", binLs, "/", "-laT", "l", O::doWin32},
      {F::ftpdfDOS, true, "LIST -laT", binLs, "/", "-laT", "laT", O::doUnix},
      {F::ftpdfOSDependent, false, "NLST -a", binLs, "/", "-a", "", O::doWin32},
      {F::ftpdfOSDependent, true, "NLST -a", binLs, "/", "-a", "a", O::doUnix},
  };
  Listen();
  Start(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command + std::string(", format ") + std::to_string(static_cast<int>(c.Format)) +
                 (c.Toggle ? ", SITE DIRSTYLE" : ""));
    // Set before the client connects. Every row has a session of its own, so SITE DIRSTYLE from
    // one row is not sent in the session of the next.
    Server.SetDirFormat(c.Format);
    auto client = Connect();
    client->Login(FTPUser, FTPPassword);
    if (c.Toggle) {
      EXPECT_EQ(client->Cmd("SITE DIRSTYLE").Code, 200);
    }
    // Calls is not reset between rows, so the count is taken just before the command.
    const int before = Taken().Calls;
    Listing listing = Run(*client, c.Command);
    EXPECT_EQ(listing.Opening.Last(), c.Opening);
    EXPECT_EQ(listing.Final.Last(), "226 Closing data connection.");
    const Seen seen = Taken();
    EXPECT_EQ(seen.Calls, before + 1);
    EXPECT_EQ(seen.Path, c.Path);
    // The event gets the bare verb; the first letter is enough to tell LIST from NLST.
    EXPECT_EQ(seen.Command, c.Command[0] == 'L' ? "LIST" : "NLST");
    EXPECT_EQ(seen.Switches, c.Switches);
    EXPECT_EQ(seen.OutputSwitches, c.OutputSwitches);
    EXPECT_EQ(seen.OutputFormat, c.Output);
    EXPECT_FALSE(listing.Data.empty());
  }
}

TEST_F(PxFTPServerListingEvents, CustomFormatListsThroughItsOwnEvent) {
  // OnListDirectory is left unset at first, to show which commands manage with the custom event
  // alone.
  Server.SetDirFormat(TPxFTPDirFormat::ftpdfCustom);
  Server.OnCustomListDirectory = [](TPxFTPServerContext*, const std::string& path,
                                    TStrings& lines, const std::string& command,
                                    const std::string& switches) {
    lines.Add("custom " + command + " " + path + " " + switches);
  };
  Start(false);
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  Listing list = Run(*client, "LIST -l /a");
  // The line goes out as the handler built it, with CR LF added. The path is /a as typed, without
  // the closing slash that OnListDirectory gets.
  EXPECT_EQ(list.Data, "custom LIST /a -l\r\n");
  EXPECT_EQ(list.Final.Code, 226);
  // MLSD still needs OnListDirectory.
  EXPECT_EQ(client->Cmd("MLSD").Code, 500);
  // Ends the first session before Listen assigns OnListDirectory on the server, which stays
  // active.
  client->Cmd("QUIT");

  Listen();
  client = Connect();
  client->Login(FTPUser, FTPPassword);
  // There are no switches, so the blank before them ends the line.
  EXPECT_EQ(Run(*client, "NLST").Data, "custom NLST / \r\n");
  // Even in the custom format MLSD goes to OnListDirectory and sends facts, not the custom line.
  Listing mlsd = Run(*client, "MLSD /b");
  EXPECT_EQ(mlsd.Opening.Last(), "125 File status okay; about to open data connection.");
  EXPECT_EQ(mlsd.Data.rfind("type=file;", 0), 0u) << mlsd.Data;
  EXPECT_EQ(Taken().Path, "/b/");
  EXPECT_EQ(Taken().Command, "MLSD");
}

TEST_F(PxFTPServerListing, StatAndAborAreAnsweredWhileTheClientDoesNotRead) {
  // A download the client stops reading: once the data connection is full, STAT is answered and
  // the transfer goes on, ABOR is answered and the transfer ends, neither waiting for the client
  // to read on.
  const int file = ::open((Root + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(file, 0);
  // 64 MiB, all zeros. The file must be larger than the socket buffers of both sides can hold, or
  // the download would end before STAT or ABOR is sent.
  ASSERT_EQ(::ftruncate(file, 64 << 20), 0);
  ::close(file);
  Start();
  auto client = Connect();
  client->Login(FTPUser, FTPPassword);
  Reply stat = client->Cmd("STAT /sub");
  // Outside a transfer, STAT with a path sends the listing over the control connection with code
  // 213.
  EXPECT_EQ(stat.Lines.front(), "213-File status okay; about to open data connection.");
  EXPECT_NE(stat.Text().find(" inner\n"), std::string::npos) << stat.Text();
  EXPECT_EQ(stat.Last(), "213 End of Status");

  client->Cmd("QUIT");
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "ABOR" : "STAT");
    client = Connect();
    client->Login(FTPUser, FTPPassword);
    Reply pasv = client->Cmd("PASV");
    const int fd = ConnectFrom("", "127.0.0.1", PasvPort(pasv.Last()));
    ASSERT_GE(fd, 0);
    client->Line().SendLine("RETR big.bin");
    EXPECT_EQ(client->Read().Code, 150);
    char first[1024];
    // Waits for the first bytes. Before any data arrives, the unchanged count of zero waiting
    // bytes would already look like a stall to WaitUntilStalled.
    ASSERT_GT(::recv(fd, first, sizeof first, 0), 0);
    WaitUntilStalled(fd);
    if (!abort) {
      client->Line().SendLine("STAT /sub");
      Reply during = client->Read();
      // During a transfer the same command gives the system status, 211, and no listing, although
      // a path was sent.
      EXPECT_EQ(during.Code, 211) << during.Text();
      EXPECT_EQ(during.Lines.front(), "211-System status");
      EXPECT_EQ(during.Text().find("inner"), std::string::npos) << during.Text();
      // Only now does the client read on, so the status above was sent while the download stood
      // still. The rest of the file still arrives, followed by the usual 226.
      EXPECT_EQ(ReadAll(fd).size() + 1024, std::size_t(64) << 20);
      EXPECT_EQ(client->Read().Last(), "226 Closing data connection.");
    } else {
      client->Line().SendLine("ABOR");
      // ABOR brings two replies, 426 for the transfer cut off and 226 for the abort itself. They
      // are sorted so that the check does not depend on which comes first.
      std::vector<int> codes = {client->Read().Code, client->Read().Code};
      std::sort(codes.begin(), codes.end());
      EXPECT_EQ(codes, (std::vector<int>{226, 426}));
      // What was already in the buffers may still arrive, but less than the whole file.
      EXPECT_LT(ReadAll(fd).size() + 1024, std::size_t(64) << 20);
      // Shows that the session survives the abort and that no further reply was left unread, as it
      // would be taken for the answer to NOOP.
      EXPECT_EQ(client->Cmd("NOOP").Code, 200);
    }
  }
}
