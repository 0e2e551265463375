// The syslog receiver against logger and Python's SysLogHandler, and the sender against
// rsyslogd (imudp, writing the fields it read through a template), on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/netservices/PxSysLog.h"
#include "Protocols/netservices/PxSysLogServer.h"
#include "PxTestPorts.h"
#include "PxTestProcess.h"
#include "system/PxStack.h"

using namespace Praxo;

namespace {

// A flat copy of what the handler saw, which stays readable after the message is gone. The handler
// fills it by position with a braced list, so the order of the fields here must match the order of
// the values there.
struct Received {
  int Pri;
  std::string Hostname, Process, Content, Message;
  int PID;
  bool PIDAvailable;
  TDateTime TimeStamp;
  std::string Peer;
};

// A receiver on 127.0.0.1 that keeps what each message held.
class Receiver {
 public:
  // Port 0 lets the system choose a free port, so tests need no fixed number. Port() reads the
  // real one back from the first binding, which is why the server is made active before anybody
  // asks for it.
  Receiver() {
    TPxSocketHandle& binding = FServer.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    FServer.SetDefaultPort(0);
    FServer.OnSyslog = [this](TPxSyslogServer*, TPxSysLogMessage& message, TPxSocketHandle&) {
      // The same lock guards this append and the copy made in WaitFor, so a test does not read the
      // vector while a message is being added.
      std::lock_guard guard(FLock);
      FMessages.push_back({message.Pri(), message.Hostname(), message.Msg().Process(),
                           message.Msg().Content(), message.Message(), message.Msg().PID(),
                           message.Msg().PIDAvailable(), message.TimeStamp(), message.Peer()});
      FArrived.notify_all();
    };
    FServer.SetActive(true);
  }
  std::string Port() { return std::to_string(FServer.Bindings()[0].Port()); }
  // The messages once count have come (or what came within ten seconds).
  std::vector<Received> WaitFor(std::size_t count) {
    std::unique_lock lock(FLock);
    // The predicate is checked before sleeping too, so messages that came earlier are not missed.
    // A timeout isn't reported: the result is just shorter, and callers must assert its size
    // before indexing.
    FArrived.wait_for(lock, std::chrono::seconds(10), [&] { return FMessages.size() >= count; });
    return FMessages;
  }

 private:
  TPxSyslogServer FServer;
  std::mutex FLock;
  std::condition_variable FArrived;
  std::vector<Received> FMessages;
};

}  // namespace

TEST(SyslogPeers, LoggerReachesTheReceiverInBothFormats) {
  Receiver receiver;
  // Runs logger to its end before returning, so the two calls send in order and got[0] is the RFC
  // 3164 message. The fixed --id gives the test a PID it can expect.
  auto logger = [&](const std::string& format, const std::string& text) {
    PxTest::ProcessResult run =
        PxTest::RunProcess({"logger", format, "-n", "127.0.0.1", "-P", receiver.Port(), "-d",
                            "-t", "mytag", "--id=4242", "-p", "local3.warning", text});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
  };
  logger("--rfc3164", "hello world");
  logger("--rfc5424", "newer format");
  std::vector<Received> got = receiver.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  std::string host = PxTest::RunProcess({"hostname"}).Out;
  // Drops the newline that hostname prints: for "appbox\n" the last other character is at 5, so
  // erasing starts at 6. With empty output npos + 1 wraps to 0 and the string stays empty.
  host.erase(host.find_last_not_of("\n") + 1);

  // PRI is facility * 8 + severity: local3 is 19 and warning is 4, giving 156.
  EXPECT_EQ(got[0].Pri, 19 * 8 + 4);
  EXPECT_EQ(got[0].Hostname, host);
  EXPECT_EQ(got[0].Process, "mytag");
  EXPECT_EQ(got[0].PID, 4242);
  EXPECT_TRUE(got[0].PIDAvailable);
  EXPECT_EQ(got[0].Content, "hello world");
  EXPECT_NEAR(got[0].TimeStamp, Now(), 5 * OneSecond);
  EXPECT_EQ(got[0].Peer, "127.0.0.1");

  // The RFC 5424 form has no header this reader knows: the PRI, the sender as the host and the
  // rest as the message.
  EXPECT_EQ(got[1].Pri, 19 * 8 + 4);
  EXPECT_EQ(got[1].Hostname, "127.0.0.1");
  // Searching backwards from position 0 can match only at the start, so this checks that the text
  // begins with the version field of RFC 5424.
  EXPECT_EQ(got[1].Message.rfind("1 ", 0), 0u) << got[1].Message;
  EXPECT_NE(got[1].Message.find("mytag 4242"), std::string::npos) << got[1].Message;
  EXPECT_EQ(got[1].Message.substr(got[1].Message.size() - 12), "newer format");
}

TEST(SyslogPeers, PythonSysLogHandlerReachesTheReceiver) {
  Receiver receiver;
  // The formatter supplies the tag and PID itself, as the handler sends just the PRI and the text.
  // The script prints its PID so that the test can compare it with the one parsed.
  PxTest::ProcessResult run = PxTest::RunPython(R"(
import logging, logging.handlers, sys
handler = logging.handlers.SysLogHandler(address=('127.0.0.1', int(sys.argv[1])),
                                         facility=logging.handlers.SysLogHandler.LOG_LOCAL1)
handler.setFormatter(logging.Formatter('pyapp[%(process)d]: %(message)s'))
log = logging.getLogger('pyapp')
log.addHandler(handler)
log.warning('from python')
log.error('second one')
print(__import__('os').getpid())
)",
                                                {receiver.Port()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  int pid = std::stoi(run.Out);
  std::vector<Received> got = receiver.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Pri, 17 * 8 + 4);
  EXPECT_EQ(got[1].Pri, 17 * 8 + 3);
  EXPECT_EQ(got[0].Hostname, "127.0.0.1");  // no header: the sender
  EXPECT_EQ(got[0].Process, "pyapp");
  EXPECT_EQ(got[0].PID, pid);
  // The handler ends each message with a NUL byte.
  EXPECT_EQ(got[0].Content, std::string("from python\0", 12));
  // The length is given because a plain C string would end at the NUL: ten characters and the NUL
  // make 11.
  EXPECT_EQ(got[1].Content, std::string("second one\0", 11));
}

TEST(SyslogPeers, RsyslogdShowsWhatTheSenderSent) {
  PxTest::TempDir dir;
  std::uint16_t port = PxTest::FreeLoopbackPort();
  std::string out = dir.File("out.log");
  PxTest::WriteFile(dir.File("rsyslog.conf"),
                    "global(workDirectory=\"" + dir.Path() +
                        "\")\n"
                        "module(load=\"imudp\")\n"
                        "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" +
                        std::to_string(port) +
                        "\")\n"
                        "template(name=\"fields\" type=\"string\" "
                        "string=\"%pri%|%hostname%|%syslogtag%|%programname%|%procid%|%msg%\\n\")\n"
                        "*.* action(type=\"omfile\" file=\"" +
                        out + "\" template=\"fields\")\n");
  // With -n rsyslogd stays in the foreground, so the process started here is the one Stop() ends.
  // Its PID file goes to the temporary directory, away from that of a system daemon.
  PxTest::BackgroundProcess rsyslogd(
      {"rsyslogd", "-n", "-f", dir.File("rsyslog.conf"), "-i", dir.File("rsyslogd.pid")});

  TPxSysLog sender;
  EXPECT_EQ(sender.Port(), 514);
  sender.SetHost("127.0.0.1");
  sender.SetPort(port);
  // Until it listens: probes, each of which it may drop.
  std::string lines;
  // UDP doesn't tell the sender whether anybody listens, so the output file is the sign of
  // readiness. The loop gives up after about ten seconds.
  for (int i = 0; i < 100 && lines.find("probe") == std::string::npos; ++i) {
    sender.SendLogMessage("probe", TPxSyslogFacility::sfUserLevel, TPxSyslogSeverity::slDebug);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lines = PxTest::ReadFile(out);
  }
  ASSERT_NE(lines.find("probe"), std::string::npos) << "rsyslogd did not start";

  sender.SendLogMessage("backup", "copied 12 files", TPxSyslogFacility::sfLocalUseThree,
                        TPxSyslogSeverity::slWarning, true, 4242);
  // Here the message is built by hand with its own host name, so the line must show "appbox" and
  // not this machine. Mail is 2 and error is 3, giving PRI 19.
  TPxSysLogMessage message;
  message.SetHostname("appbox");
  message.SetFacility(TPxSyslogFacility::sfMailSystem);
  message.SetSeverity(TPxSyslogSeverity::slError);
  message.Msg().SetText("smtpd[77]: queue full");
  sender.SendLogMessage(message);
  // Text goes out in the 8-bit form of RFC 3164: Latin-1 bytes, "?" beyond them.
  sender.SendLogMessage("menu", "caf\xC3\xA9 \xE2\x82\xAC" "3", TPxSyslogFacility::sfUserLevel,
                        TPxSyslogSeverity::slNotice);
  // No process is passed: the tag comes from the text itself, and without a PID rsyslogd writes
  // "-" for procid.
  sender.SendLogMessage("cron: job done", TPxSyslogFacility::sfClockDaemonOne,
                        TPxSyslogSeverity::slInformational);
  const std::string host = GStack.HostName();
  const std::string expected[] = {
      "156|" + host + "|backup[4242]:|backup|4242| copied 12 files",
      "19|appbox|smtpd[77]:|smtpd|77| queue full",
      "13|" + host + "|menu:|menu|-| caf\xE9 ?3",
      "78|" + host + "|cron:|cron|-| job done",
  };
  // "job done" is in the last message sent, so once it shows up the earlier ones are expected in
  // the file too. If it never does, the checks below fail and print what was written.
  for (int i = 0; i < 100 && lines.find("job done") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = PxTest::ReadFile(out);
  }
  rsyslogd.Stop();
  // The added newline makes each expected text reach the end of its line, so trailing extra bytes
  // fail the test. Probe lines in the file do no harm.
  for (const std::string& line : expected) EXPECT_NE(lines.find(line + "\n"), std::string::npos)
      << line << "\n in:\n" << lines;
}

TEST(SyslogPeers, TheServerReadsTheSendersEightBitTextBack) {
  Receiver receiver;
  TPxSysLog sender;
  sender.SetHost("127.0.0.1");
  sender.SetPort(static_cast<std::uint16_t>(std::stoi(receiver.Port())));
  // The literal is split before the 3 because a hex escape takes every hex digit that follows, and
  // "\xAC3" would be read as one escape.
  sender.SendLogMessage("menu", "caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC" "3",
                        TPxSyslogFacility::sfUserLevel, TPxSyslogSeverity::slNotice);
  // logger writes UTF-8: read as it is.
  PxTest::ProcessResult run =
      PxTest::RunProcess({"logger", "--rfc3164", "-n", "127.0.0.1", "-P", receiver.Port(), "-d",
                          "-t", "menu", "caf\xC3\xA9"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  std::vector<Received> got = receiver.WaitFor(2);
  ASSERT_EQ(got.size(), 2u);
  // The accented letters survive the trip through Latin-1, but the euro sign was replaced on
  // sending and can't be restored. On the wire the first one is E9 followed by a space, which is
  // not valid UTF-8, while logger's C3 A9 is.
  EXPECT_EQ(got[0].Content, "caf\xC3\xA9 cr\xC3\xA8me ?3");
  EXPECT_EQ(got[1].Content, "caf\xC3\xA9");
}
