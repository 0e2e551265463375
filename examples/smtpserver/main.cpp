// Receives mail for one domain into a maildir folder:
//   smtpserver --domain example.org --maildir DIR [--bind 127.0.0.1] [--port 2525]
//              [--user NAME] [--cert FILE --key FILE] [--dns SERVER] [--pipelining]
//              [--max-size BYTES] [--discard]
// Each message for a recipient of the domain lands as one file in DIR/new (written to DIR/tmp
// first, as maildir readers expect). With --user, AUTH LOGIN accepts that user with the password
// from the environment variable SMTPSERVER_PASSWORD (never the command line, where other users
// could read it); only a logged-in client may send to other domains, and with --dns such mail is
// delivered straight to those domains' mail exchangers. With --cert and --key STARTTLS is
// offered. --discard reads and drops every message (for benchmarks). Stops on SIGINT or SIGTERM.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Protocols/mail/PxSMTPRelay.h"
#include "Protocols/mail/PxSMTPServer.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxSocketHandle.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"

namespace {

std::atomic<bool> GStop{false};

int Usage() {
  std::fprintf(stderr,
               "usage: smtpserver --domain DOMAIN --maildir DIR [--bind IP] [--port PORT]\n"
               "                  [--user NAME] [--cert FILE --key FILE] [--dns SERVER]\n"
               "                  [--pipelining] [--max-size BYTES] [--discard]\n"
               "                  (the password of --user in SMTPSERVER_PASSWORD)\n");
  return 2;
}

// Reads and drops what it is given; counts it, so that the size limit still applies.
class TDiscardStream : public Praxo::TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FSize += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, Praxo::TSeekOrigin origin) override {
    if (origin == Praxo::TSeekOrigin::soEnd) return FSize + offset;
    return origin == Praxo::TSeekOrigin::soBeginning ? offset : FSize;
  }
  std::int64_t Size() override { return FSize; }

 private:
  std::int64_t FSize = 0;
};

// A file of the maildir's tmp folder that moves into new/ once the message is accepted.
class TMaildirStream : public Praxo::TPxFileCreateStream {
 public:
  TMaildirStream(std::string dir, std::string name)
      : TPxFileCreateStream(dir + "/tmp/" + name), FDir(std::move(dir)), FName(std::move(name)) {}
  ~TMaildirStream() override {
    if (!FDelivered) ::unlink((FDir + "/tmp/" + FName).c_str());
  }
  void Deliver() {
    if (::rename((FDir + "/tmp/" + FName).c_str(), (FDir + "/new/" + FName).c_str()) == 0)
      FDelivered = true;
  }

 private:
  std::string FDir, FName;
  bool FDelivered = false;
};

std::string UniqueName() {
  static std::atomic<unsigned> counter{0};
  char host[256] = "localhost";
  ::gethostname(host, sizeof host - 1);
  return std::to_string(std::time(nullptr)) + "." + std::to_string(::getpid()) + "_" +
         std::to_string(++counter) + "." + host;
}

bool IsLocal(const std::string& address, const std::string& domain) {
  std::size_t at = address.rfind('@');
  return at != std::string::npos && Praxo::TextIsSame(address.substr(at + 1), domain);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  std::string domain, maildir, bind = "127.0.0.1", user, cert, key, dns;
  int port = 2525;
  long long maxSize = 0;
  bool pipelining = false, discard = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pipelining") { pipelining = true; continue; }
    if (option == "--discard") { discard = true; continue; }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--domain") domain = value;
    else if (option == "--maildir") maildir = value;
    else if (option == "--bind") bind = value;
    else if (option == "--port") port = std::atoi(value.c_str());
    else if (option == "--user") user = value;
    else if (option == "--cert") cert = value;
    else if (option == "--key") key = value;
    else if (option == "--dns") dns = value;
    else if (option == "--max-size") maxSize = std::atoll(value.c_str());
    else return Usage();
  }
  if (domain.empty() || (maildir.empty() && !discard) || cert.empty() != key.empty()) return Usage();
  std::string password;
  if (!user.empty()) {
    const char* env = std::getenv("SMTPSERVER_PASSWORD");
    if (env == nullptr) {
      std::fprintf(stderr, "smtpserver: --user needs SMTPSERVER_PASSWORD in the environment\n");
      return 2;
    }
    password = env;
  }
  if (!discard) {
    for (const char* sub : {"", "/tmp", "/new", "/cur"}) ::mkdir((maildir + sub).c_str(), 0700);
  }
  try {
    TPxSMTPServer server;
    TPxServerIOHandlerSSLOpenSSL tls;
    TPxSocketHandle& binding = server.Bindings().Add();
    binding.SetIP(bind);
    binding.SetIPVersion(bind.find(':') != std::string::npos ? TPxIPVersion::Id_IPv6
                                                             : TPxIPVersion::Id_IPv4);
    binding.SetPort(static_cast<std::uint16_t>(port));
    server.SetDefaultPort(static_cast<std::uint16_t>(port));
    if (!cert.empty()) {
      tls.SSLOptions().SetCertFile(cert);
      tls.SSLOptions().SetKeyFile(key);
      server.SetIOHandler(&tls);
      server.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
    }
    server.SetAllowPipelining(pipelining);
    server.SetMaxMsgSize(maxSize);
    if (!user.empty()) {
      server.OnUserLogin = [&](TPxSMTPServerContext*, const std::string& name,
                               const std::string& secret, bool& ok) {
        ok = name == user && secret == password;
      };
    }
    server.OnRcptTo = [&](TPxSMTPServerContext* context, const std::string& address,
                          const TStrings&, TPxRCPToReply& action, std::string&) {
      if (IsLocal(address, domain) || discard) action = TPxRCPToReply::rAddressOk;
      else if (context->LoggedIn() && !dns.empty()) action = TPxRCPToReply::rAddressOk;
      // Anything else stays refused: no relaying for clients that have not logged in.
    };
    server.OnBeforeMsg = [&](TPxSMTPServerContext*, std::unique_ptr<TStream>& stream) {
      if (discard) stream = std::make_unique<TDiscardStream>();
      else stream = std::make_unique<TMaildirStream>(maildir, UniqueName());
    };
    std::mutex relayLock;
    server.OnMsgReceive = [&](TPxSMTPServerContext* context, TStream& msg, TPxDataReply& action) {
      auto* file = dynamic_cast<TMaildirStream*>(&msg);
      if (file == nullptr) return;  // discarded
      TPxEMailAddressList remote;
      bool local = false;
      for (int i = 0; i < context->RCPTList().Count(); ++i) {
        const TPxEMailAddressItem* r = context->RCPTList().Items(i);
        if (IsLocal(r->Address(), domain)) local = true;
        else remote.Add()->Assign(*r);
      }
      if (remote.Count() > 0) {
        // Delivered as received (trace line included), straight to the domains' exchangers.
        TPxMessage message;
        message.SetNoDecode(true);
        TPxMessageHelper::LoadFromStream(message, msg, false, false);
        message.SetNoEncode(true);
        std::lock_guard<std::mutex> lock(relayLock);
        TPxSMTPRelay relay;
        relay.SetDNSServer(dns);
        relay.SetRelaySender(context->From().empty() ? " " : context->From());
        relay.Send(message, &remote);
        for (int i = 0; i < relay.StatusList().Count(); ++i) {
          const TPxSMTPRelayStatusItem* s = relay.StatusList().Items(i);
          std::fprintf(stderr, "smtpserver: relay %s: %s\n", s->EmailAddress().c_str(),
                       s->Sent() ? "sent" : s->ExceptionMessage().c_str());
        }
      }
      if (local) file->Deliver();
      action = TPxDataReply::dOk;
    };
    std::signal(SIGINT, [](int) { GStop = true; });
    std::signal(SIGTERM, [](int) { GStop = true; });
    server.SetActive(true);
    std::printf("listening on %s port %u\n", bind.c_str(), server.Bindings()[0].Port());
    std::fflush(stdout);
    while (!GStop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.SetActive(false);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "smtpserver: %s\n", e.what());
    return 1;
  }
}
