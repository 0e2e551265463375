/*
 * Starts one of four FTP servers for a test and holds it until the object is destroyed. The
 * constructor turns the common options into that server's own configuration and account files,
 * launches it as a child process, then probes the port until a connection succeeds. The pyftpdlib
 * script picks its port itself and reports it on its output, while the other servers are told a
 * free port chosen beforehand. The login that clients must use ends up in FUser and FPassword
 * whichever server runs.
 */
#include "PxFTPServerPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "PxTestPorts.h"

namespace PxTest {

namespace {

// Whether something accepts connections on the port of 127.0.0.1 (or ::1).
bool Listening(std::uint16_t port, bool ipv6) {
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A socket that cannot be made counts as not listening, so WaitListening simply tries again.
  if (fd < 0) return false;
  bool ok = false;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // in6addr_loopback is already in network byte order; the IPv4 constant below is in host order
    // and needs htonl.
    address.sin6_addr = in6addr_loopback;
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ::close(fd);
  return ok;
}

// Probes first and looks at the clock only after a failure, so a server that is already up costs
// no delay. The server sees each successful probe as a client that connects and leaves without a
// command.
void WaitListening(std::uint16_t port, const char* name, bool ipv6) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!Listening(port, ipv6)) {
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error(std::string(name) + " does not listen");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// With the default folder, Program("vsftpd", "/usr/sbin/vsftpd") gives
// "/opt/praxo-peers/vsftpd/usr/sbin/vsftpd".
std::string Program(const std::string& package, const std::string& path) {
  return PxFTPPeerDir() + "/" + package + path;
}

// Arguments are the root folder, user, password and permission letters, in that order. Binding
// port 0 lets the system choose the port, which leaves no gap in which another process could take
// it. The flush matters: output to a pipe is buffered, and the constructor waits for this line
// before it goes on.
constexpr const char* PyftpdlibServer = R"(
import logging, sys
logging.basicConfig(level=logging.WARNING)
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_user(sys.argv[2], sys.argv[3], sys.argv[1], perm=sys.argv[4])
FTPHandler.authorizer = authorizer
FTPHandler.use_gmt_times = False
server = FTPServer(('127.0.0.1', 0), FTPHandler)
print(server.address[1], flush=True)
server.serve_forever()
)";

}  // namespace

const char* FTPServerName(FTPServerKind kind) {
  switch (kind) {
    case FTPServerKind::Pyftpdlib: return "pyftpdlib";
    case FTPServerKind::Vsftpd: return "vsftpd";
    case FTPServerKind::Proftpd: return "proftpd";
    case FTPServerKind::PureFtpd: return "pure-ftpd";
  }
  return "?";
}

std::string PxFTPPeerDir() {
  const char* dir = std::getenv("PRAXO_PEERS_DIR");
  // A variable that is set but empty counts as unset.
  return dir && *dir ? dir : "/opt/praxo-peers";
}

// IPv6 is honoured for vsftpd alone; with another kind the request is dropped, so Host() and the
// final probe stay on 127.0.0.1.
FTPServerPeer::FTPServerPeer(FTPServerKind kind, const std::string& root,
                             const FTPServerOptions& options)
    : FKind(kind), FIPv6(options.IPv6 && kind == FTPServerKind::Vsftpd) {
  switch (kind) {
    case FTPServerKind::Pyftpdlib: {
      WriteFile(FConfig.File("server.py"), PyftpdlibServer);
      // The letters "elr" permit changing folder, listing and downloading; the longer set adds the
      // operations that modify files.
      FProcess = std::make_unique<BackgroundProcess>(std::vector<std::string>{
          Python, FConfig.File("server.py"), root, FUser, FPassword,
          options.Writable ? "elradfmwMT" : "elr"});
      FPort = static_cast<std::uint16_t>(std::stoi(FProcess->ReadLine()));
      break;
    }
    case FTPServerKind::Vsftpd: {
      FPort = FreeLoopbackPort(SOCK_STREAM);
      FUser = "anonymous";
      FPassword = "praxo@";
      // These lines are joined straight to the settings that follow, so a non-empty Extra has to
      // end with a line break.
      std::string extra = options.Extra;
      if (options.Writable)
        extra += "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                 "anon_other_write_enable=YES\nanon_umask=022\n";
      // Without a certificate no TLS setting is written, and KeyFile, ImplicitTLS and
      // RequireTLSReuse have no effect. With one, the login must be encrypted, while data
      // connections may still be plain.
      if (!options.CertFile.empty())
        extra += "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                 "force_anon_data_ssl=NO\nssl_ciphers=HIGH\nrsa_cert_file=" + options.CertFile +
                 "\nrsa_private_key_file=" + options.KeyFile + "\nrequire_ssl_reuse=" +
                 (options.RequireTLSReuse ? "YES" : "NO") + "\nimplicit_ssl=" +
                 (options.ImplicitTLS ? "YES" : "NO") + "\n";
      // One standalone listener is turned on and the other off, as vsftpd does not accept both
      // together.
      const std::string listen =
          FIPv6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                : "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n";
      WriteFile(FConfig.File("vsftpd.conf"),
                listen + extra + "listen_port=" + std::to_string(FPort) +
                    "\nbackground=NO\nrun_as_launching_user=YES\nanonymous_enable=YES\n"
                    "anon_root=" + root +
                    "\nno_anon_password=YES\nftp_username=root\nguest_username=root\n"
                    "local_enable=NO\nuse_localtime=YES\n"
                    "ls_recurse_enable=YES\nseccomp_sandbox=NO\npasv_enable=YES\n"
                    "pasv_address=127.0.0.1\nxferlog_enable=NO\nvsftpd_log_file=" +
                    FConfig.File("vsftpd.log") + "\nsecure_chroot_dir=" + FConfig.Path() + "\n");
      FProcess = std::make_unique<BackgroundProcess>(std::vector<std::string>{
          Program("vsftpd", "/usr/sbin/vsftpd"), FConfig.File("vsftpd.conf")});
      break;
    }
    case FTPServerKind::Proftpd: {
      FPort = FreeLoopbackPort(SOCK_STREAM);
      // mod_auth_file's user: crypt(3) MD5 of the password, the uid and gid of the process.
      const ProcessResult hash = RunProcess({"openssl", "passwd", "-1", FPassword});
      if (hash.ExitCode != 0) throw std::runtime_error("openssl passwd failed");
      // openssl ends its output with a line break, which would split the account line in two.
      std::string digest = hash.Out.substr(0, hash.Out.find('\n'));
      // The sixth field is the home folder. It is set to root, and "DefaultRoot ~" below then
      // confines the session to it, so clients see root as "/".
      WriteFile(FConfig.File("passwd"), FUser + ":" + digest + ":" + std::to_string(::getuid()) +
                                            ":" + std::to_string(::getgid()) + "::" + root +
                                            ":/bin/sh\n");
      ::chmod(FConfig.File("passwd").c_str(), 0600);
      WriteFile(FConfig.File("group"), "praxo:x:" + std::to_string(::getgid()) + ":\n");
      // ModulePath comes before Extra so that modules loaded there are found. Extra needs a
      // closing line break here too, because the Limit block follows it when the peer is
      // read-only. RootLogin is on because the account carries the uid of the test process, which
      // may be 0.
      WriteFile(FConfig.File("proftpd.conf"),
                "ServerType standalone\nServerName \"praxo test\"\nDefaultAddress 127.0.0.1\n"
                "Port " + std::to_string(FPort) +
                    "\nUseIPv6 off\nRootLogin on\nRequireValidShell off\n"
                    "AuthOrder mod_auth_file.c\nAuthUserFile " + FConfig.File("passwd") +
                    "\nAuthGroupFile " + FConfig.File("group") +
                    "\nDefaultRoot ~\nPidFile " + FConfig.File("proftpd.pid") +
                    "\nScoreboardFile " + FConfig.File("proftpd.scoreboard") +
                    "\nDelayTable none\nWtmpLog off\nTransferLog none\nSystemLog " +
                    FConfig.File("proftpd.log") +
                    "\nTimesGMT off\nUseReverseDNS off\nModulePath " +
                    Program("proftpd-core", "/usr/lib/proftpd") + "\n" + options.Extra +
                    (options.Writable ? "" : "<Limit WRITE>\n  DenyAll\n</Limit>\n"));
      FProcess = std::make_unique<BackgroundProcess>(std::vector<std::string>{
          Program("proftpd-core", "/usr/sbin/proftpd"), "-n", "-c",
          FConfig.File("proftpd.conf")});
      break;
    }
    case FTPServerKind::PureFtpd: {
      FPort = FreeLoopbackPort(SOCK_STREAM);
      // A virtual user of its own database, served as "nobody".
      WriteFile(FConfig.File("pureftpd.passwd"), "");
      // pure-pw asks for the password and its repetition, hence the same line twice on its input.
      // -m together with -F also builds the pureftpd.pdb that the server reads, so no separate
      // step is needed.
      const ProcessResult added = RunProcess(
          {Program("pure-ftpd", "/usr/bin/pure-pw"), "useradd", FUser, "-u", "65534", "-g",
           "65534", "-d", root, "-f", FConfig.File("pureftpd.passwd"), "-m", "-F",
           FConfig.File("pureftpd.pdb")},
          FPassword + "\n" + FPassword + "\n");
      if (added.ExitCode != 0) throw std::runtime_error("pure-pw failed: " + added.Err);
      // "-u 1" is the lowest uid allowed to log in, which the account's 65534 passes. -E refuses
      // anonymous logins, leaving the virtual user.
      FProcess = std::make_unique<BackgroundProcess>(std::vector<std::string>{
          Program("pure-ftpd", "/usr/sbin/pure-ftpd"), "-S", "127.0.0.1," + std::to_string(FPort),
          "-l", "puredb:" + FConfig.File("pureftpd.pdb"), "-E", "-H", "-4", "-u", "1", "-g",
          FConfig.File("pure-ftpd.pid")});
      break;
    }
  }
  // A server that exits at once, for instance over a bad setting, shows up here as a timeout after
  // about 15 seconds.
  WaitListening(FPort, FTPServerName(kind), FIPv6);
}

FTPServerPeer::~FTPServerPeer() {
  if (FProcess) FProcess->Stop();
}

}  // namespace PxTest
