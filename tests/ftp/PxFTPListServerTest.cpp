// Listings of real FTP servers over one tree, captured with Python's ftplib: LIST, LIST -R,
// MLSD and MLST, checked entry by entry against the file system.
#include <gtest/gtest.h>

#include <map>

#include "PxFTPServerPeer.h"
#include "PxFTPTestUtil.h"
#include "PxFTPTree.h"
#include "PxTestProcess.h"
#include "Protocols/ftp/PxFTPListParseBase.h"

using namespace Praxo;
using PxTest::FTPServerKind;

namespace {

// Logs in, asks SYST and each command, and writes "=== command" before each answer: the data
// lines of a listing, the reply of MLST, or "!!! error".
constexpr const char* Capture = R"(
import ftplib, sys
host, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
ftp = ftplib.FTP(encoding='latin-1', timeout=20)
ftp.connect(host, port)
ftp.login(user, password)
out = sys.stdout.buffer
out.write(b'=== SYST\n' + ftp.sendcmd('SYST')[4:].encode('latin-1') + b'\n')
for command in sys.argv[5:]:
    out.write(b'=== ' + command.encode() + b'\n')
    try:
        if command.startswith('MLST '):
            out.write(ftp.sendcmd(command).encode('latin-1') + b'\n')
        else:
            ftp.retrlines(command, lambda line: out.write(line.encode('latin-1') + b'\n'))
    except ftplib.all_errors as e:
        out.write(b'!!! ' + str(e).encode() + b'\n')
ftp.quit()
)";

// Runs the script once for all commands and cuts its output into sections keyed by the command
// text, with the SYST answer under "SYST". The exit code is checked with EXPECT because a fatal
// ASSERT can't be used in a function that returns a value.
std::map<std::string, std::string> CaptureListings(const PxTest::FTPServerPeer& server,
                                                   const std::vector<std::string>& commands) {
  // The order is fixed by the script: sys.argv[1] to [4] are host, port, user and password, and
  // whatever follows is sent as a command.
  std::vector<std::string> args = {server.Host(), std::to_string(server.Port()), server.User(),
                                   server.Password()};
  args.insert(args.end(), commands.begin(), commands.end());
  const PxTest::ProcessResult result = PxTest::RunPython(Capture, args);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  std::map<std::string, std::string> sections;
  std::string current;
  std::size_t pos = 0;
  while (pos < result.Out.size()) {
    std::size_t end = result.Out.find('\n', pos);
    // A last line without a newline runs to the end of the text; pos then lands one past the size
    // and ends the loop.
    if (end == std::string::npos) end = result.Out.size();
    const std::string line = result.Out.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("=== "))
      current = line.substr(4);
    else
      sections[current] += line + "\n";
  }
  return sections;
}

struct TServerCase {
  FTPServerKind kind;
  int listCount;  // entries of LIST (pure-ftpd leaves out the FIFO)
  bool recursive;  // LIST -R
  // Decides on both MLSD and the MLST of a single entry.
  bool mlsd;
};

}  // namespace

class PxFTPListServer : public ::testing::TestWithParam<TServerCase> {};

// Each case gets its own tree and server. The tree is declared first and so destroyed last, which
// keeps the served directory in place until the server object is gone.
TEST_P(PxFTPListServer, ListingsMatchTheFileSystem) {
  const TServerCase& c = GetParam();
  PxFTPTest::TestTree tree;
  PxTest::FTPServerPeer server(c.kind, tree.Path());
  std::vector<std::string> commands = {"LIST"};
  if (c.recursive) commands.push_back("LIST -R");
  if (c.mlsd) {
    commands.push_back("MLSD");
    commands.push_back("MLST docs");
  }
  auto sections = CaptureListings(server, commands);
  const std::string syst = sections["SYST"];

  for (const char* command : {"LIST", "LIST -R"}) {
    if (!sections.count(command)) continue;
    SCOPED_TRACE(std::string(command) + ":\n" + sections[command]);
    // An error text from the script must stop the test here, before it is parsed as if it were a
    // listing line.
    ASSERT_EQ(sections[command].find("!!!"), std::string::npos);
    TPxFTPListItems dir;
    std::string format;
    TPxFTPListParseClass parser = nullptr;
    // Detects the format and parses in one call, with the server's own SYST answer as a hint; dir,
    // format and parser are filled by it.
    ASSERT_TRUE(PxFTPListParseBase::CheckListParseCapa(PxFTPTest::LinesOf(sections[command]), dir,
                                                       format, parser, syst, true));
    EXPECT_EQ(format, "Unix");
    // The recursive listing has one entry more, from below the top directory: 8 + 1 = 9 for
    // pure-ftpd, 9 + 1 = 10 for the others. The string_view makes this a comparison of text and
    // not of pointers.
    tree.Check(dir, tree.Path(), false,
               c.listCount + (std::string_view(command) == "LIST -R" ? 1 : 0));
  }
  if (c.mlsd) {
    SCOPED_TRACE("MLSD:\n" + sections["MLSD"]);
    TPxFTPListItems dir;
    ASSERT_TRUE(PxFTPListParseBase::ParseListing(PxFTPTest::LinesOf(sections["MLSD"]), dir, "MLST"));
    // The count is a fixed 9 and not listCount, since pure-ftpd shows 8 entries in LIST but must
    // give all 9 here.
    tree.Check(dir, tree.Path(), true, 9, true);
    // The entry line of MLST is the reply line that begins with a blank.
    TStrings mlst;
    const TStrings reply = PxFTPTest::LinesOf(sections["MLST docs"]);
    for (int i = 0; i < reply.Count(); ++i)
      if (reply[i].starts_with(" ")) mlst.Add(reply[i].substr(1));
    // The status lines around the entry start with the reply code, so just one line may be left.
    // Without its leading blank it has the form of an MLSD line, and the same parser reads it.
    ASSERT_EQ(mlst.Count(), 1) << sections["MLST docs"];
    TPxFTPListItems entry;
    ASSERT_TRUE(PxFTPListParseBase::ParseListing(mlst, entry, "MLST"));
    tree.Check(entry, tree.Path(), true, 1, true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PxFTPListServer,
    ::testing::Values(TServerCase{FTPServerKind::Pyftpdlib, 9, false, true},
                      TServerCase{FTPServerKind::Vsftpd, 9, true, false},
                      TServerCase{FTPServerKind::Proftpd, 9, true, true},
                      TServerCase{FTPServerKind::PureFtpd, 8, true, true}),
    [](const auto& info) {
      std::string name = PxTest::FTPServerName(info.param.kind);
      // GoogleTest allows no hyphen in the name of a parameterized case, so "pure-ftpd" becomes
      // "pureftpd".
      std::erase(name, '-');
      return name;
    });
