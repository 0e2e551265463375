/*
 * Runs a private INN news server on the loopback address for the tests, with its configuration,
 * spool, database and logs under one directory. Construction does all the work in a strict order:
 * certificate and password, port, configuration files, change of owner, history index, then innd
 * itself, and it returns only once the server greets. The server programs run as the user news, so
 * the test process needs the right to switch users and change file owners. A single shared
 * instance keeps the server up until the process exits, when the destructor stops it.
 */
#include "PxInnPeer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "PxTestPorts.h"

namespace PxTest {

namespace {

// The closing slash matters, as program names are appended directly.
constexpr const char* NewsBin = "/usr/lib/news/bin/";

/// The command run as news with the peer's inn.conf.
std::vector<std::string> AsNews(const std::string& innconf, std::vector<std::string> command) {
  // setpriv and env each replace themselves with the next command, so no wrapper stays between the
  // caller and the server program. INNCONF makes the INN tools read this peer's settings instead
  // of the system's.
  std::vector<std::string> argv = {"setpriv", "--reuid=news", "--regid=news", "--init-groups",
                                   "env", "INNCONF=" + innconf};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

}  // namespace

// The first call starts the server and later calls share it, so articles posted by one test are
// visible to the next. If the constructor throws, the static stays uninitialized and the next call
// tries again.
InnPeer& InnPeer::Get() {
  static InnPeer peer;
  return peer;
}

InnPeer::InnPeer() {
  const std::string d = FDir.Path();
  ::chmod(d.c_str(), 0755);  // innd runs as news
  // These come first because the steps below write into them; parents such as "spool" are created
  // along the way.
  for (const char* sub : {"etc", "db", "spool/articles", "spool/overview", "spool/incoming/tmp",
                          "spool/outgoing", "spool/archive", "run", "log", "tmp", "http"})
    std::filesystem::create_directories(FDir.File(sub));
  ProcessResult cert = RunProcess(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
       FDir.File("etc/key.pem"), "-out", FDir.File("etc/cert.pem"), "-subj", "/CN=localhost",
       "-days", "2", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  if (cert.ExitCode != 0) throw std::runtime_error("inn peer: openssl: " + cert.Err);
  ProcessResult hash = RunProcess({"openssl", "passwd", "-1", Password()});
  if (hash.ExitCode != 0) throw std::runtime_error("inn peer: openssl passwd: " + hash.Err);
  WriteFile(FDir.File("etc/passwd"), std::string(User()) + ":" + hash.Out);
  // Picked before inn.conf is written, because the number goes in there twice: for innd's own port
  // and for the one nnrpd posts to.
  FPort = FreeLoopbackPort(SOCK_STREAM);
  const std::string port = std::to_string(FPort);
  // Programs come from the installed package, while data paths point into the peer's directory. A
  // size limit or article cutoff of 0 means no limit, so large or old test articles are accepted.
  // /bin/true takes the place of the mailer, so no mail leaves the machine.
  WriteFile(FDir.File("etc/inn.conf"),
            "organization: \"Praxo tests\"\n"
            "pathhost: praxo.test\n"
            "domain: praxo.test\n"
            "server: 127.0.0.1\n"
            "port: " + port + "\n"
            "nnrpdpostport: " + port + "\n"
            "bindaddress: 127.0.0.1\n"
            "ovmethod: tradindexed\n"
            "hismethod: hisv6\n"
            "enableoverview: true\n"
            "wireformat: true\n"
            "storeonxref: true\n"
            "maxartsize: 0\n"
            "localmaxartsize: 0\n"
            "nnrpdcheckart: true\n"
            "allownewnews: true\n"
            "nnrpdloadlimit: 0\n"
            "doinnwatch: false\n"
            "pgpverify: false\n"
            "artcutoff: 0\n"
            "mta: \"/bin/true %s\"\n"
            "mailcmd: /bin/true\n"
            "status: 0\n"
            "timer: 0\n"
            "tlscertfile: " + FDir.File("etc/cert.pem") + "\n"
            "tlskeyfile: " + FDir.File("etc/key.pem") + "\n"
            "tlscafile: " + FDir.File("etc/cert.pem") + "\n"
            "pathnews: /usr/lib/news\n"
            "pathbin: /usr/lib/news/bin\n"
            "pathcontrol: /usr/lib/news/bin/control\n"
            "pathfilter: /etc/news/filter\n"
            "pathdb: " + d + "/db\n"
            "pathetc: " + d + "/etc\n"
            "pathrun: " + d + "/run\n"
            "pathlog: " + d + "/log\n"
            "pathhttp: " + d + "/http\n"
            "pathtmp: " + d + "/tmp\n"
            "pathspool: " + d + "/spool\n"
            "patharticles: " + d + "/spool/articles\n"
            "pathoverview: " + d + "/spool/overview\n"
            "pathincoming: " + d + "/spool/incoming\n"
            "pathoutgoing: " + d + "/spool/outgoing\n"
            "patharchive: " + d + "/spool/archive\n");
  WriteFile(FDir.File("etc/storage.conf"), "method tradspool {\n  newsgroups: *\n  class: 0\n}\n");
  // The only entry is ME, and it excludes all groups, so nothing is fed to other servers.
  WriteFile(FDir.File("etc/newsfeeds"), "ME:!*::\n");
  WriteFile(FDir.File("etc/incoming.conf"),
            "peer ME {\n  hostname: \"localhost, 127.0.0.1\"\n  streaming: true\n}\n");
  // A loopback client that has not logged in becomes "<local>" and cannot see secret.*; after a
  // login checked by ckpasswd the test user sees all groups. This lets tests observe the effect of
  // authentication.
  WriteFile(FDir.File("etc/readers.conf"),
            "auth \"local\" {\n"
            "  hosts: \"127.0.0.1, localhost\"\n"
            "  default: \"<local>\"\n"
            "  auth: \"ckpasswd -f " + FDir.File("etc/passwd") + "\"\n"
            "}\n"
            "access \"open\" {\n  users: \"<local>\"\n  newsgroups: \"*,!secret.*\"\n"
            "  access: RPA\n}\n"
            "access \"users\" {\n  users: \"" + std::string(User()) + "\"\n  newsgroups: \"*\"\n"
            "  access: RPA\n}\n");
  for (const char* name : {"moderators", "localgroups", "subscriptions", "nnrpd.track",
                           "control.ctl", "control.ctl.local", "expire.ctl", "distrib.pats",
                           "distributions"})
    WriteFile(FDir.File(std::string("etc/") + name), "");
  // The fields are name, highest number, lowest number and posting flag. High 0 with low 1 marks
  // an empty group, so the first article gets number 1. The flag n refuses local posts.
  WriteFile(FDir.File("db/active"),
            "control 0000000000 0000000001 n\n"
            "control.cancel 0000000000 0000000001 n\n"
            "junk 0000000000 0000000001 n\n"
            "test.one 0000000000 0000000001 y\n"
            "test.two 0000000000 0000000001 y\n"
            "secret.group 0000000000 0000000001 y\n");
  // test.two has a later creation time than the others, so a NEWGROUPS query for a moment between
  // 1700000000 and 1711000000 returns just that group.
  WriteFile(FDir.File("db/active.times"),
            "control 1700000000 praxo\ncontrol.cancel 1700000000 praxo\njunk 1700000000 praxo\n"
            "test.one 1700000000 praxo\ntest.two 1711000000 praxo\n"
            "secret.group 1700000000 praxo\n");
  WriteFile(FDir.File("db/newsgroups"), "test.one\tFirst test group\ntest.two\tSecond test group\n");
  WriteFile(FDir.File("db/history"), "");
  const passwd* news = ::getpwnam("news");
  if (news == nullptr) throw std::runtime_error("inn peer: no user news");
  // Must follow the last file written here and precede the first command run as news. The iterator
  // does not yield the top directory itself, which keeps its owner; its mode 0755 is what lets
  // news in.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(d))
    if (::lchown(entry.path().c_str(), news->pw_uid, news->pw_gid) != 0)
      throw std::runtime_error("inn peer: cannot chown " + entry.path().string());
  const std::string innconf = FDir.File("etc/inn.conf");
  // innd needs the history index at startup, so it is built from the empty history file first.
  ProcessResult dbz = RunProcess(
      AsNews(innconf, {"sh", "-c", "cd " + d + "/db && " + NewsBin + "makedbz -i -o"}));
  if (dbz.ExitCode != 0) throw std::runtime_error("inn peer: makedbz: " + dbz.Err);
  // -f keeps innd in the foreground, so FProcess holds the server and not a parent that has
  // already exited.
  FProcess = std::make_unique<BackgroundProcess>(
      AsNews(innconf, {std::string(NewsBin) + "innd", "-f"}));
  // Polls for up to 20 seconds, since a started process may not be listening yet. An NNTP greeting
  // of 200 or 201 begins with '2' and means ready.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (LoopbackGreets(FPort, '2')) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The log is read before the shutdown adds its own lines. Shutdown is called by hand because a
  // destructor does not run for an object whose constructor throws.
  const std::string log = Log();
  Shutdown();
  throw std::runtime_error("innd did not start: " + log);
}

// Can be called repeatedly: the reset at the end turns later calls into no-ops.
void InnPeer::Shutdown() {
  if (!FProcess) return;
  // ctlinnd asks innd to close its files in order before the process is stopped. Its result is
  // ignored, because Stop follows whether or not the request got through.
  RunProcess(AsNews(FDir.File("etc/inn.conf"),
                    {std::string(NewsBin) + "ctlinnd", "-t", "5", "shutdown", "tests done"}),
             {}, std::chrono::seconds(10));
  FProcess->Stop(std::chrono::seconds(5));
  FProcess.reset();
}

InnPeer::~InnPeer() {
  Shutdown();
}

// Joins whichever logs exist, and gives an empty string if there are none. The error_code overload
// keeps a failed lookup from throwing while a startup error is being reported.
std::string InnPeer::Log() const {
  std::string log;
  for (const char* name : {"log/errlog", "log/news.err", "log/news.notice"}) {
    std::error_code ec;
    if (std::filesystem::exists(FDir.File(name), ec)) log += ReadFile(FDir.File(name));
  }
  return log;
}

}  // namespace PxTest
