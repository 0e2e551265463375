// The LPR client against a scripted RFC 1179 daemon (every byte and the source port logged,
// acknowledgements scripted) and against BSD lpd in a mount namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Protocols/services/PxLPR.h"
#include "PxTestData.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "system/PxStack.h"

using namespace Praxo;

namespace {

// Checks a print client by the bytes it puts on the wire and by the status events it raises.
// LPRPeer turns lists of acknowledgements into JSON, starts the Python daemon with it and reads
// back one Connection of decoded Items per client connection; Aim points a TPxLPR at that daemon,
// while Job and Control build the items a test expects. A test disconnects, or has a step refused,
// before it calls Next, because a log is complete once the connection is closed. LpdPeer runs the
// real daemon for the last test, and the busy-port test reruns this program inside its own network
// namespace.
struct Item {
  std::string Kind;  ///< "line", "data" or "after"
  std::string Bytes;
  bool operator==(const Item&) const = default;
};

struct Connection {
  // Stays 0 when Next finds no log, so a range check on the port also catches a missing
  // connection.
  int Port = 0;
  std::vector<Item> Items;
};

// Takes two digits at a time, so "0a41" becomes a line feed and "A"; a single digit left at the
// end is dropped. Hex lets zero bytes and line feeds travel inside the peer's line-based output.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

using Acks = std::vector<std::vector<int>>;

// The fixture with its acknowledgements per connection (and the queue state it answers).
class LPRPeer {
 public:
  // Each inner list holds the replies for one connection, in the order of the client's steps. The
  // tests pass an empty list where every step should succeed, so Acks(2) means two connections
  // without a refusal.
  explicit LPRPeer(const std::vector<std::vector<int>>& acks, const std::string& state = {})
      : FProcess({PxTest::Python, std::string(PRAXO_TEST_SOURCE_DIR) + "/services/lpr_peer.py",
                  Script(acks, state)}) {
    // The script's first output line must be its port. Reading it here also makes the constructor
    // wait until the daemon can name a port, before a client is aimed at it.
    FPort = static_cast<std::uint16_t>(std::stoi(FProcess.ReadLine()));
  }
  std::uint16_t Port() const { return FPort; }
  /// The next connection's log (after the client closed it).
  Connection Next() {
    Connection c;
    std::string line = FProcess.ReadLine();
    // Anything other than a port line yields an empty Connection rather than an exception, and the
    // test's comparisons then fail on it.
    if (line.rfind("port ", 0) != 0) return c;
    c.Port = std::stoi(line.substr(5));
    // A log runs to its "end" line; an empty line also stops the loop, so output that breaks off
    // cannot keep it running.
    for (line = FProcess.ReadLine(); line != "end" && !line.empty(); line = FProcess.ReadLine()) {
      const std::size_t blank = line.find(' ');
      c.Items.push_back({line.substr(0, blank), Unhex(line.substr(blank + 1))});
    }
    return c;
  }

 private:
  // Builds the JSON by hand: {{0, 1}, {}} with no state gives {"state": "", "connections": [[0,
  // 1], []]}. The state is inserted without escaping, so it must hold no quotes, backslashes or
  // control characters.
  static std::string Script(const std::vector<std::vector<int>>& acks, const std::string& state) {
    std::string json = "{\"state\": \"" + state + "\", \"connections\": [";
    for (std::size_t i = 0; i < acks.size(); ++i) {
      json += i ? ", [" : "[";
      for (std::size_t j = 0; j < acks[i].size(); ++j)
        json += (j ? ", " : "") + std::to_string(acks[i][j]);
      json += "]";
    }
    return json + "]}";
  }

  PxTest::BackgroundProcess FProcess;
  std::uint16_t FPort = 0;
};

struct Status {
  TPxLPRStatus Kind;
  std::string Text;
  bool operator==(const Status&) const = default;
};

// With a vector given, every status event is appended in the order raised. The handler keeps the
// pointer, so the vector has to exist whenever the client raises an event.
void Aim(TPxLPR& lpr, const LPRPeer& peer, std::vector<Status>* statuses = nullptr) {
  lpr.SetHost("127.0.0.1");
  lpr.SetPort(peer.Port());
  lpr.SetReadTimeout(10000);
  if (statuses)
    lpr.OnLPRStatus = [statuses](TPxLPR*, TPxLPRStatus status, const std::string& text) {
      statuses->push_back({status, text});
    };
}

// The items of one clean job: receive-job, control file, data file.
std::vector<Item> Job(const std::string& num, const std::string& control,
                      const std::string& data) {
  // The client names its files after this host, so the expectation is computed and not written as
  // a constant.
  const std::string host = GStack.HostName();
  // The announced size leaves out the closing zero byte: for the data "text" the line says 4 and
  // five bytes follow. The order of the five items is also the order of the five acknowledgements.
  return {{"line", "\x02pr1\n"},
          {"line", "\x02" + std::to_string(control.size()) + " cfA" + num + host + "\n"},
          {"data", control + std::string(1, '\0')},
          {"line", "\x03" + std::to_string(data.size()) + " dfA" + num + host + "\n"},
          {"data", data + std::string(1, '\0')}};
}

// The control file of a plain-text job without a job name of its own: J then falls back to the cfA
// name, and an empty user still leaves a bare P line.
std::string Control(const std::string& num, const std::string& user) {
  const std::string host = GStack.HostName();
  return "H" + host + "\nP" + user + "\nJcfA" + num + host + "\nldfA" + num + host + "\nUdfA" +
         num + host + "\nNcfA" + num + host + "\n";
}

TEST(PxLPR, PrintsAJobFromAReservedPortWithByteCounts) {
  LPRPeer peer(Acks(1));
  TPxLPR lpr;
  std::vector<Status> statuses;
  Aim(lpr, peer, &statuses);
  lpr.ControlFile().SetUserName("J\xc3\xbcrgen");  // two bytes for one character
  lpr.Connect();
  // The explicit length is needed because the data holds a zero byte, at which construction from a
  // plain literal would stop.
  const std::string data("binary \x00\xff\x01 data\n", 15);
  lpr.Print(PxTest::Bytes(data));
  lpr.Disconnect();
  const Connection c = peer.Next();
  // Ports below 1024 are privileged on Linux by default, so this test needs the right to bind
  // them.
  EXPECT_GE(c.Port, 721);
  EXPECT_LE(c.Port, 731);
  // A fresh client stands at 001 and Print advances the number before using it, so the first job
  // is 002.
  EXPECT_EQ(c.Items, Job("002", Control("002", "J\xc3\xbcrgen"), data));
  EXPECT_EQ(statuses, (std::vector<Status>{{TPxLPRStatus::psPrinting, "002"},
                                           {TPxLPRStatus::psJobCompleted, "002"}}));
  EXPECT_EQ(lpr.JobId(), "002");
}

TEST(PxLPR, NamesAFileJobAfterTheLastPathComponentAtEitherSlash) {
  PxTest::TempDir dir;
  // On Linux a backslash is an ordinary character in a file name, so the second file really is
  // called "back\slash.txt"; the client still cuts at the backslash and sends "slash.txt".
  const std::pair<std::string, std::string> files[] = {{dir.File("plain.txt"), "plain.txt"},
                                                       {dir.File("back\\slash.txt"), "slash.txt"}};
  LPRPeer peer(Acks(2));
  TPxLPR lpr;
  Aim(lpr, peer);
  for (const auto& [path, name] : files) {
    PxTest::WriteFile(path, "file text\n");
    lpr.Connect();
    lpr.PrintFile(path);
    lpr.Disconnect();
    EXPECT_EQ(lpr.ControlFile().JobName(), name);
    const Connection c = peer.Next();
    // An assertion and not an expectation, since the indexes 2 (control file) and 4 (data) below
    // rely on all five items being there.
    ASSERT_EQ(c.Items.size(), 5u);
    EXPECT_NE(c.Items[2].Bytes.find("\nJ" + name + "\n"), std::string::npos) << c.Items[2].Bytes;
    EXPECT_EQ(c.Items[4].Bytes, std::string("file text\n") + '\0');
  }
}

TEST(PxLPR, NumbersJobsFrom998Around) {
  LPRPeer peer(Acks(2));
  TPxLPR lpr;
  Aim(lpr, peer);
  lpr.SetJobId("998");
  lpr.SetJobId("999");  // refused: the number stays
  EXPECT_EQ(lpr.JobId(), "998");
  // Print counts on from 998 to 999 and then wraps to 001, so 000 is never used as a job number
  // here.
  for (const char* num : {"999", "001"}) {
    lpr.Connect();
    lpr.Print("text");
    lpr.Disconnect();
    EXPECT_EQ(peer.Next().Items, Job(num, Control(num, ""), "text"));
  }
}

TEST(PxLPR, ReportsARefusedStepAndPrintsTheNextJobCleanly) {
  for (int step = 1; step <= 5; ++step) {
    SCOPED_TRACE(step);
    // Step 3 gives {0, 0, 1}: two steps accepted, the third refused. The steps 1 to 5 match the
    // five items of Job, so each point of the exchange is refused once.
    std::vector<int> acks(static_cast<std::size_t>(step - 1), 0);
    acks.push_back(1);
    LPRPeer peer({acks, {}});
    TPxLPR lpr;
    std::vector<Status> statuses;
    Aim(lpr, peer, &statuses);
    lpr.Connect();
    lpr.Print("first");  // no exception reaches the caller
    EXPECT_FALSE(lpr.Connected());
    ASSERT_EQ(statuses.size(), 2u);
    // The first status was psPrinting; the error takes the place of psJobCompleted and carries the
    // daemon's reply code and the job number.
    EXPECT_EQ(statuses[1], (Status{TPxLPRStatus::psError, "Reply 1 on Job ID 002"}));
    const Connection broken = peer.Next();
    EXPECT_EQ(broken.Items.size(), static_cast<std::size_t>(step));  // nothing after the refusal
    lpr.Print("ignored");  // not connected: nothing happens
    EXPECT_EQ(statuses.size(), 2u);
    lpr.Connect();
    lpr.Print("second");
    lpr.Disconnect();
    // The refused job has used up 002, while the call made without a connection took no number, so
    // this one is 003.
    EXPECT_EQ(peer.Next().Items, Job("003", Control("003", ""), "second"));
  }
}

TEST(PxLPR, WritesTheControlFileOfEachFormatAndAttribute) {
  // Republishes the method that builds the control file, so its text can be compared without a
  // connection or a daemon.
  struct Shown : TPxLPR {
    using TPxLPR::GetControlData;
  };
  const std::string host = GStack.HostName();
  // GetControlData does not advance the number, and the "1" set below is padded to three digits,
  // hence 001 in both names.
  const std::string df = "dfA001" + host, cf = "cfA001" + host;
  const struct {
    const char* Name;
    void (*Set)(TPxLPRControlFile&);
    std::string Expected;
  } cases[] = {
      {"PostScript", [](TPxLPRControlFile& c) { c.SetFileFormat(TPxLPRFileFormat::ffPostScript); },
       "H" + host + "\nP\nJ" + cf + "\no" + df + "\nU" + df + "\nN" + cf + "\n"},
      {"troff", [](TPxLPRControlFile& c) { c.SetFileFormat(TPxLPRFileFormat::ffTroff); },
       "H" + host + "\nP\nJ" + cf + "\nt" + df + "\nU" + df + "\nN" + cf + "\n"},
      {"raster", [](TPxLPRControlFile& c) { c.SetFileFormat(TPxLPRFileFormat::ffSunRaster); },
       "H" + host + "\nP\nJ" + cf + "\nv" + df + "\nU" + df + "\nN" + cf + "\n"},
      {"indent of plain text", [](TPxLPRControlFile& c) { c.SetIndentCount(4); },
       "H" + host + "\nP\nJ" + cf + "\nl" + df + "\nU" + df + "\nN" + cf + "\n"},
      {"formatted text with everything",
       [](TPxLPRControlFile& c) {
         // Only this format is shown writing the indent and width lines; the plain-text case above
         // sets an indent too and gets none. The job name replaces the J line but not N, and the
         // user name also fills the M and L lines.
         c.SetFileFormat(TPxLPRFileFormat::ffFormattedText);
         c.SetIndentCount(4);
         c.SetOutputWidth(80);
         c.SetUserName("ann");
         c.SetJobName("report");
         c.SetMailWhenPrinted(true);
         c.SetBannerClass("secret");
         c.SetBannerPage(true);
         c.SetTroffRomanFont("R");
         c.SetTroffItalicFont("I");
         c.SetTroffBoldFont("B");
         c.SetTroffSpecialFont("S");
       },
       "H" + host + "\nPann\nJreport\nMann\nf" + df + "\nU" + df + "\nN" + cf +
           "\nI4\nW80\nCsecret\nLann\n1R\n2I\n3B\n4S\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Shown lpr;
    lpr.SetJobId("1");
    c.Set(lpr.ControlFile());
    EXPECT_EQ(lpr.GetControlData(), c.Expected);
  }
  // Assign copies everything but the host name.
  TPxLPRControlFile source;
  // The foreign host name must not survive the copy, as it would otherwise end up in the H line
  // and in the file names of this client's jobs.
  source.SetHostName("elsewhere");
  source.SetUserName("bob");
  source.SetFileFormat(TPxLPRFileFormat::ffDVI);
  TPxLPR lpr;
  lpr.SetControlFile(source);
  EXPECT_EQ(lpr.ControlFile().UserName(), "bob");
  EXPECT_EQ(lpr.ControlFile().FileFormat(), TPxLPRFileFormat::ffDVI);
  EXPECT_EQ(lpr.ControlFile().HostName(), GStack.HostName());
}

TEST(PxLPR, SendsTheQueueCommands) {
  // One list per connection below: the fourth refuses its command, the others accept theirs.
  LPRPeer peer({{}, {}, {}, {1}, {}}, "Queue: no entries");
  TPxLPR lpr;
  std::vector<Status> statuses;
  Aim(lpr, peer, &statuses);
  lpr.ControlFile().SetUserName("alice");
  lpr.Connect();
  lpr.PrintWaitingJobs();
  lpr.Disconnect();
  EXPECT_EQ(peer.Next().Items, (std::vector<Item>{{"line", "\x01pr1\n"}}));
  lpr.Connect();
  // With the second argument true the request is made in the name of root; without it, as in the
  // next call, the control file's user name is sent.
  lpr.RemoveJobList("12 13", true);
  lpr.Disconnect();
  EXPECT_EQ(peer.Next().Items, (std::vector<Item>{{"line", "\x05pr1 root 12 13\n"}}));
  lpr.Connect();
  lpr.RemoveJobList("12");
  lpr.Disconnect();
  EXPECT_EQ(peer.Next().Items, (std::vector<Item>{{"line", "\x05pr1 alice 12\n"}}));
  lpr.Connect();
  lpr.RemoveJobList("14");  // refused: reported, not raised
  // Queue commands take no job number, so the error still names the initial 001.
  EXPECT_EQ(statuses.back(), (Status{TPxLPRStatus::psError, "Reply 1 on Job ID 001"}));
  EXPECT_FALSE(lpr.Connected());
  // The refused connection has a log as well; it must be read off here, or the next comparison
  // would get it in place of the queue request.
  peer.Next();
  lpr.Connect();
  EXPECT_EQ(lpr.GetQueueState(true, "alice"), "Queue: no entries");
  lpr.Disconnect();
  EXPECT_EQ(peer.Next().Items, (std::vector<Item>{{"line", "\x03pr1 alice\n"}}));
  EXPECT_EQ(statuses.back(), (Status{TPxLPRStatus::psGotQueueState, "Queue: no entries"}));
}

TEST(PxLPR, RefusesValuesThatWouldBreakALineBeforeSending) {
  LPRPeer peer(Acks(1));
  TPxLPR lpr;
  Aim(lpr, peer);
  lpr.Connect();
  // Restores valid values before each case, so that an exception can come from the one bad value
  // under test and not from the case before.
  auto reset = [&lpr] {
    lpr.SetQueue("pr1");
    lpr.ControlFile().SetUserName("ann");
    lpr.ControlFile().SetJobName("");
  };
  const struct {
    const char* Name;
    void (*Set)(TPxLPR&);
    // Set where the bad value is the queue: PrintWaitingJobs sends nothing but the queue name, so
    // a bad user or job name does not concern it.
    bool Queue;
  } cases[] = {
      {"blank in queue", [](TPxLPR& l) { l.SetQueue("p r"); }, true},
      {"LF in queue", [](TPxLPR& l) { l.SetQueue("pr1\n\x01pr2"); }, true},
      {"LF in user", [](TPxLPR& l) { l.ControlFile().SetUserName("ann\nLroot"); }, false},
      {"CR in job name", [](TPxLPR& l) { l.ControlFile().SetJobName("a\rb"); }, false},
      {"NUL in job name", [](TPxLPR& l) { l.ControlFile().SetJobName(std::string("a\0b", 3)); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    reset();
    c.Set(lpr);
    EXPECT_THROW(lpr.Print("x"), EPxLPRInvalidValue);
    if (c.Queue) {
      EXPECT_THROW(lpr.PrintWaitingJobs(), EPxLPRInvalidValue);
    }
  }
  reset();
  EXPECT_THROW(lpr.RemoveJobList("1\n2"), EPxLPRInvalidValue);
  EXPECT_THROW(lpr.GetQueueState(false, std::string("a\0", 2)), EPxLPRInvalidValue);
  // The check comes before the number is advanced, so the refused jobs have used none up.
  EXPECT_EQ(lpr.JobId(), "001");
  lpr.Disconnect();
  EXPECT_TRUE(peer.Next().Items.empty());
}

// Every reserved port busy: run in a network namespace of its own (the test program again, under
// unshare), so that no other test's connections meet the busy ports.
TEST(PxLPR, TriesThePortsTopDownAndNamesTheRangeWhenAllAreBusy) {
  // Without the variable this is the outer run, which starts the same test again under unshare and
  // judges it by its output. The variable is what stops the inner run from starting yet another.
  if (std::getenv("PRAXO_LPR_NETNS") == nullptr) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    // readlink does not terminate its result; the size passed above leaves room for this byte.
    self[length] = '\0';
    PxTest::ProcessResult run = PxTest::RunProcess(
        {"unshare", "-n", "env", "PRAXO_LPR_NETNS=1", self,
         "--gtest_filter=PxLPR.TriesThePortsTopDownAndNamesTheRangeWhenAllAreBusy"});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    // The exit code alone could also be 0 if the filter matched no test, for instance after a
    // rename, so the count is checked too.
    EXPECT_NE(run.Out.find("[  PASSED  ] 1 test"), std::string::npos) << run.Out;
    return;
  }
  // The loopback device of a new network namespace starts out down, and nothing could connect over
  // it.
  ASSERT_EQ(PxTest::RunProcess({"ip", "link", "set", "lo", "up"}).ExitCode, 0);
  auto listen = [](int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // Port 0 lets the system choose the target's port on loopback. The busy ports are bound on
    // every address, so that they are taken whichever local address the client binds.
    a.sin_addr.s_addr = port == 0 ? htonl(INADDR_LOOPBACK) : htonl(INADDR_ANY);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    ::listen(fd, 8);
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    return std::pair<int, int>(fd, ntohs(a.sin_port));
  };
  const auto [target, targetPort] = listen(0);
  std::vector<int> busy;
  // Takes the top seven ports, 731 down to 725, which leaves 724 as the highest free one.
  for (int port = 731; port >= 725; --port) busy.push_back(listen(port).first);
  TPxLPR lpr;
  lpr.SetHost("127.0.0.1");
  lpr.SetPort(static_cast<std::uint16_t>(targetPort));
  lpr.Connect();
  sockaddr_in from{};
  socklen_t size = sizeof from;
  const int accepted = ::accept(target, reinterpret_cast<sockaddr*>(&from), &size);
  EXPECT_EQ(ntohs(from.sin_port), 724);  // the first free one from the top
  ::close(accepted);
  // The accepting end was closed first, so TCP's TIME_WAIT falls on the target's side. If the
  // client closed first, port 724 could linger in that state and the next loop could fail to bind
  // it.
  lpr.Disconnect();
  for (int port = 724; port >= 721; --port) busy.push_back(listen(port).first);
  try {
    lpr.Connect();
    FAIL() << "connected with every port busy";
  } catch (const EPxCanNotBindPortInRange& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot bind to a LPR port from range 721 to 731 (No free Port)");
  }
  // A minimum above the maximum leaves no port to try; 800 itself is not occupied here, so the
  // exception comes from the empty range.
  lpr.SetBoundPortMin(800);
  lpr.SetBoundPortMax(799);
  EXPECT_THROW(lpr.Connect(), EPxCanNotBindPortInRange);
  for (int fd : busy) ::close(fd);
  ::close(target);
}

// BSD lpd in a mount namespace of its own: /etc (a copy with the test's printcap and hosts.lpd),
// /run and the spool folder are the test's; the printer is a file, so a job's bytes can be read
// back as the daemon printed them.
class LpdPeer {
 public:
  // Needs the rights to change owners, mount and unshare. A failure throws, and since the
  // destructor does not run for a half-built object, the daemon has to be stopped by hand once its
  // pid is known.
  LpdPeer() {
    ::chmod(FDir.Path().c_str(), 0755);
    for (const char* sub : {"run", "spool", "spool/pr1", "out"})
      ::mkdir(FDir.File(sub).c_str(), 0775);
    // Created before the chown below, so that the printer file belongs to lp like the folders.
    PxTest::WriteFile(FDir.File("out/lp"), "");
    // The target folder must not exist yet, or cp would place the copy one level deeper, in
    // etc/etc.
    if (PxTest::RunProcess({"cp", "-a", "/etc", FDir.File("etc")}).ExitCode != 0)
      throw std::runtime_error("cannot copy /etc");
    // The spool path is the one seen inside the namespace, the printer path the real one.
    // Suppressed headers and form feeds (sh, sf) keep the output byte-exact, and mx#0 lifts the
    // size limit.
    PxTest::WriteFile(FDir.File("etc/printcap"),
                      "pr1:\\\n\t:lp=" + Printed() + ":\\\n\t:sd=/var/spool/lpd/pr1:\\\n"
                      "\t:sh:sf:mx#0:\n");
    PxTest::WriteFile(FDir.File("etc/hosts.lpd"), "localhost\n127.0.0.1\n");
    PxTest::RunProcess({"chown", "-R", "lp:lp", FDir.File("spool"), FDir.File("out")});
    FPort = PxTest::FreeLoopbackPort(SOCK_STREAM);
    // The && chain starts lpd only after all three mounts have succeeded, so it cannot run on the
    // system's own /etc or spool. Private propagation keeps the mounts out of the rest of the
    // system.
    const std::string script = "mount --bind " + FDir.File("etc") + " /etc && mount --bind " +
                               FDir.File("run") + " /run && mount --bind " + FDir.File("spool") +
                               " /var/spool/lpd && exec /usr/sbin/lpd -b 127.0.0.1 " +
                               std::to_string(FPort);
    // lpd goes into the background at once; it is stopped by the pid it writes.
    PxTest::ProcessResult started =
        PxTest::RunProcess({"unshare", "-m", "--propagation", "private", "sh", "-c", script});
    if (started.ExitCode != 0) throw std::runtime_error("lpd did not start: " + started.Err);
    if (!PxTest::WaitUntil([this] { return !PxTest::ReadFile(FDir.File("run/lpd.pid")).empty(); }))
      throw std::runtime_error("lpd wrote no pid");
    // Only the mount namespace is separate, so the pid in the file is valid in this process as
    // well.
    FPid = std::stoi(PxTest::ReadFile(FDir.File("run/lpd.pid")));
    // The pid is written before the daemon listens.
    if (!PxTest::WaitUntil([this] { return PxTest::LoopbackListens(FPort); })) {
      Stop();
      throw std::runtime_error("lpd does not listen on its port");
    }
  }
  ~LpdPeer() { Stop(); }
  std::uint16_t Port() const { return FPort; }
  std::string Printed() const { return FDir.File("out/lp"); }

 private:
  // Waits until signal 0 no longer finds the process, because the members, and with them the
  // folder the daemon works in, are destroyed right after the destructor's body. Resetting the pid
  // makes a second call harmless.
  void Stop() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      PxTest::WaitUntil([this] { return ::kill(FPid, 0) != 0; });
      FPid = -1;
    }
  }

  PxTest::TempDir FDir;
  std::uint16_t FPort = 0;
  int FPid = -1;
};

TEST(PxLPR, PrintsThroughLpdByteExactAndReadsTheQueue) {
  LpdPeer lpd;
  TPxLPR lpr;
  lpr.SetHost("127.0.0.1");
  lpr.SetPort(lpd.Port());
  lpr.SetReadTimeout(10000);
  std::vector<Status> statuses;
  lpr.OnLPRStatus = [&statuses](TPxLPR*, TPxLPRStatus status, const std::string& text) {
    statuses.push_back({status, text});
  };
  lpr.ControlFile().SetUserName("root");
  const std::string first("first job \x01\x02\xff\n", 15);
  lpr.Connect();
  lpr.Print(PxTest::Bytes(first));
  lpr.Disconnect();
  EXPECT_EQ(statuses.back(), (Status{TPxLPRStatus::psJobCompleted, "002"}));
  // The daemon prints after it has acknowledged the job, so the file is polled and not read once.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return PxTest::ReadFile(lpd.Printed()) == first; }))
      << PxTest::ReadFile(lpd.Printed());

  PxTest::TempDir dir;
  const std::string second = PxTest::Text(PxTest::RandomBytes(100000, 3));
  PxTest::WriteFile(dir.File("second.bin"), second);
  lpr.Connect();
  lpr.PrintFile(dir.File("second.bin"));
  lpr.Disconnect();
  EXPECT_EQ(lpr.ControlFile().JobName(), "second.bin");
  EXPECT_EQ(statuses.back(), (Status{TPxLPRStatus::psJobCompleted, "003"}));
  // The daemon opens its printer file anew for each job.
  EXPECT_TRUE(PxTest::WaitUntil([&] { return PxTest::ReadFile(lpd.Printed()) == second; }))
      << PxTest::ReadFile(lpd.Printed()).size();

  lpr.Connect();
  // Both jobs have reached the printer file by now, so the queue is expected to be empty.
  const std::string state = lpr.GetQueueState(false);
  lpr.Disconnect();
  EXPECT_NE(state.find("no entries"), std::string::npos) << state;
}

}  // namespace
