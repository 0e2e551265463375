// The POP3 server with the POP3 clients of Debian: fetchmail (its rc file in a folder of the
// test's own, delivering through an MDA into files) and mpop (its own configuration file,
// delivering into a maildir) fetch every message, byte for byte, and delete them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "PxPOP3TestServer.h"
#include "PxTestProcess.h"
#include "Protocols/support/PxProtocolsPackage.h"

namespace {

// Each test puts the messages into a mailbox in memory, starts a server over it and runs a real
// client program against it, with a configuration written in a temporary folder. The files the
// client leaves are then compared, as a sorted set, with the same messages in the form a local
// delivery stores. Last, the mailbox is checked under its lock for what the client's QUIT did. The
// samples include lines of dots, which must be escaped on the wire and restored by the client.
std::vector<std::string> Stored() {
  std::string big;
  for (int i = 0; i < 50; ++i) big += "body line " + std::to_string(i) + "\r\n";
  return {"From: ann@example.org\r\nTo: alice@example.org\r\nSubject: dots\r\n\r\n"
          "first\r\n.\r\n..\r\n.leading dot\r\nlast\r\n",
          "From: ann@example.org\r\nSubject: second\r\n\r\n" + big,
          "From: ann@example.org\r\nSubject: third\r\n\r\n.\r\n"};
}

/// What a local delivery stores: lines ending in LF.
std::string Unix(std::string text) {
  // Only a CR directly before an LF is dropped: "a\r\nb" becomes "a\nb", and a CR on its own is
  // kept.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

// The client chooses the file names, so the contents are sorted and no order of delivery is
// assumed.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file()) out.push_back(PxTest::ReadFile(entry.path().string()));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Expected() {
  std::vector<std::string> out;
  for (const std::string& m : Stored()) out.push_back(Unix(m));
  // Sorted after the line ends are changed, so that both sides of the comparison are ordered by
  // the same bytes.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(POP3ServerClients, FetchmailFetchesAndDeletesEverything) {
  auto box = PxTest::MakeMailbox(Stored());
  PxTest::POP3TestServer server(box);
  server.Start();
  PxTest::TempDir dir;
  std::filesystem::create_directories(dir.File("out"));
  // The file holds the password and fetchmail refuses one that others can access, so its mode is
  // narrowed before the run.
  const std::string rc = dir.File("fetchmailrc");
  // The MDA command runs once per message and mktemp gives each run a new file, so no message
  // overwrites another.
  PxTest::WriteFile(rc, "set no syslog\nset invisible\n"
                        "poll 127.0.0.1 service " + std::to_string(server.Port()) +
                        " protocol POP3 auth password\n"
                        "  user \"alice\" there with password \"alice pass\" is \"x\" here\n"
                        "  fetchall sslproto ''\n"
                        "  mda \"/bin/sh -c 'cat > $(mktemp " + dir.File("out") + "/m.XXXXXX)'\"\n");
  ::chmod(rc.c_str(), 0600);
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"/usr/bin/env", "HOME=" + dir.Path(), "/usr/bin/fetchmail", "-f", rc, "--idfile",
       dir.File("ids"), "--pidfile", dir.File("pid"), "--nodetach", "--nosoftbounce"},
      "", std::chrono::seconds(60));
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(FilesIn(dir.File("out")), Expected()) << r.Err;
  // Connection threads use the mailbox too. The guard is declared last, so it is released before
  // the server's destructor stops them.
  std::lock_guard<std::mutex> guard(box->Lock);
  EXPECT_TRUE(box->Messages.empty());
  EXPECT_EQ(box->Quits, 1);
}

TEST(POP3ServerClients, MpopFetchesAndDeletesEverything) {
  auto box = PxTest::MakeMailbox(Stored());
  PxTest::POP3TestServer server(box);
  server.Start();
  PxTest::TempDir dir;
  // A maildir needs all three folders: a message is written in tmp and moved to new when complete,
  // which is why only new is read below.
  for (const char* sub : {"/md/new", "/md/cur", "/md/tmp"})
    std::filesystem::create_directories(dir.Path() + sub);
  const std::string conf = dir.File("mpoprc");
  // With received_header on, mpop would add a header of its own and the comparison would fail;
  // keep off makes it delete what it fetched.
  PxTest::WriteFile(conf, "account default\n"
                          "host 127.0.0.1\n"
                          "port " + std::to_string(server.Port()) + "\n"
                          "user alice\n"
                          "password \"alice pass\"\n"
                          "auth user\n"
                          "tls off\n"
                          "keep off\n"
                          "received_header off\n"
                          "uidls_file " + dir.File("uidls") + "\n"
                          "delivery maildir " + dir.File("md") + "\n");
  ::chmod(conf.c_str(), 0600);
  PxTest::ProcessResult r = PxTest::RunProcess(
      {"/usr/bin/env", "HOME=" + dir.Path(), "/usr/bin/mpop", "-C", conf, "-q"}, "",
      std::chrono::seconds(60));
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_EQ(FilesIn(dir.File("md/new")), Expected()) << r.Err;
  std::lock_guard<std::mutex> guard(box->Lock);
  EXPECT_TRUE(box->Messages.empty());
  EXPECT_EQ(box->Quits, 1);
}

}  // namespace
