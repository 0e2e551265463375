/*
 * Runs one real dovecot for the whole test program and gives tests direct access to its mail
 * folders. The constructor makes a certificate, builds a maildir and an account line for the users
 * in Users(), writes the configuration and starts the server, returning once both ports send a
 * greeting. Tests then act on the file system beside the running server: Deliver drops a message
 * into new/, and Empty clears a maildir for the next test. Both touch the maildirs that the server
 * is using, so tests sharing a user also share its mail.
 */
#include "PxDovecotPeer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "PxTestPorts.h"

namespace PxTest {

namespace {

// The unprivileged owner of the mail (dovecot refuses to serve mail as root).
constexpr const char* MailUser = "nobody";

void Own(const std::string& path, uid_t uid, gid_t gid) {
  if (::chown(path.c_str(), uid, gid) != 0)
    throw std::runtime_error("dovecot peer: cannot chown " + path);
}

const passwd& MailAccount() {
  // Looked up once. A missing account is remembered as null, so later calls throw as well.
  static const passwd* account = ::getpwnam(MailUser);
  if (!account) throw std::runtime_error("dovecot peer: no user " + std::string(MailUser));
  return *account;
}

}  // namespace

const std::vector<DovecotPeer::User>& DovecotPeer::Users() {
  static const std::vector<User> users = {
      {"alice", "alice pass"}, {"bob", "b0b secret!"}, {"carol", "c\"ar\\ol q"}};
  return users;
}

// The local static is built by the first call. If the constructor throws, nothing is kept and the
// next call tries again from the start.
DovecotPeer& DovecotPeer::Get() {
  static DovecotPeer peer;
  return peer;
}

DovecotPeer::DovecotPeer() {
  const std::string& d = FDir.Path();
  const passwd& account = MailAccount();
  ::chmod(d.c_str(), 0755);  // the mail uid reaches its maildirs below
  // The certificate is self-signed, so the same cert.pem serves as the server's certificate and as
  // the CA file for clients. -nodes leaves the key without a passphrase, which nobody could type
  // here.
  ProcessResult cert = RunProcess(
      {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", FDir.File("key.pem"),
       "-out", FDir.File("cert.pem"), "-subj", "/CN=localhost", "-days", "2", "-addext",
       "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  if (cert.ExitCode != 0) throw std::runtime_error("dovecot peer: openssl: " + cert.Err);
  std::string users;
  for (const User& user : Users()) {
    const std::string home = FDir.File("mail/" + user.Name);
    for (const char* sub : {"cur", "new", "tmp"})
      std::filesystem::create_directories(home + "/Maildir/" + sub);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
      Own(entry.path().string(), account.pw_uid, account.pw_gid);
    // The recursive walk above yields what lies below home but not home itself.
    Own(home, account.pw_uid, account.pw_gid);
    // With uid and gid 65534, alice's line reads "alice:{PLAIN}alice pass:65534:65534::<home>::".
    // A colon separates the fields, so a password in Users() must not contain one. The plain text
    // is kept because cram-md5 and apop compute their digests from it.
    users += user.Name + ":{PLAIN}" + user.Password + ":" + std::to_string(account.pw_uid) + ":" +
             std::to_string(account.pw_gid) + "::" + home + "::\n";
  }
  WriteFile(FDir.File("users"), users);
  FImapPort = FreeLoopbackPort(SOCK_STREAM);
  // Nothing listens on the IMAP port yet, so the search may find the same number again; two
  // listeners cannot share it.
  do FPop3Port = FreeLoopbackPort(SOCK_STREAM);
  while (FPop3Port == FImapPort);
  const std::string conf =
      "base_dir = " + d + "/run\n"
      "state_dir = " + d + "/state\n"
      "log_path = " + d + "/dovecot.log\n"
      "info_log_path = " + d + "/dovecot.log\n"
      "protocols = imap pop3\n"
      "listen = 127.0.0.1\n"
      "ssl = yes\n"
      "ssl_cert = <" + FDir.File("cert.pem") + "\n"
      "ssl_key = <" + FDir.File("key.pem") + "\n"
      "disable_plaintext_auth = no\n"
      "auth_mechanisms = plain login cram-md5 apop\n"
      "auth_failure_delay = 0\n"
      "mail_location = maildir:~/Maildir\n"
      "first_valid_uid = 1\n"
      "passdb {\n  driver = passwd-file\n  args = " + FDir.File("users") + "\n}\n"
      "userdb {\n  driver = passwd-file\n  args = " + FDir.File("users") + "\n}\n"
      "service imap-login {\n  inet_listener imap {\n    port = " + std::to_string(FImapPort) +
      "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n"
      "service pop3-login {\n  inet_listener pop3 {\n    port = " + std::to_string(FPop3Port) +
      "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n"
      "protocol pop3 {\n  pop3_uidl_format = %08Xu%08Xv\n}\n";
  WriteFile(FDir.File("dovecot.conf"), conf);
  FProcess = std::make_unique<BackgroundProcess>(
      std::vector<std::string>{"/usr/sbin/dovecot", "-F", "-c", FDir.File("dovecot.conf")});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // A bare connection would prove too little, because the master's sockets can accept before a
    // login process is ready to speak.
    if (LoopbackGreets(FImapPort) && LoopbackGreets(FPop3Port)) return;  // the login process answered
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("dovecot did not start: " + Log());
}

DovecotPeer::~DovecotPeer() {
  // The master ends once its services have: give it the time it takes.
  if (FProcess) FProcess->Stop(std::chrono::seconds(15));
}

std::string DovecotPeer::Maildir(const std::string& user) const {
  return FDir.File("mail/" + user + "/Maildir");
}

// The name joins seconds, process id and a counter, as in "1700000000.praxo4321_1.localhost". The
// counter keeps two messages of the same second apart and is atomic, so threads may deliver at
// once.
std::string DovecotPeer::Deliver(const std::string& user, const std::string& message) const {
  static std::atomic<int> counter{0};
  const std::string name = std::to_string(::time(nullptr)) + ".praxo" +
                           std::to_string(::getpid()) + "_" + std::to_string(++counter) +
                           ".localhost";
  const std::string path = Maildir(user) + "/new/" + name;
  WriteFile(path, message);
  Own(path, MailAccount().pw_uid, MailAccount().pw_gid);
  return path;
}

void DovecotPeer::Empty(const std::string& user) const {
  const std::string dir = Maildir(user);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The three folders stay, since Deliver writes into new/ without creating it.
    if (name == "cur" || name == "new" || name == "tmp") {
      for (const auto& file : std::filesystem::directory_iterator(entry.path()))
        std::filesystem::remove_all(file.path());
    } else {
      std::filesystem::remove_all(entry.path());  // index, uidlist and keyword files
    }
  }
}

std::string DovecotPeer::Log() const {
  std::error_code ec;
  return std::filesystem::exists(FDir.File("dovecot.log"), ec) ? ReadFile(FDir.File("dovecot.log"))
                                                               : std::string();
}

}  // namespace PxTest
