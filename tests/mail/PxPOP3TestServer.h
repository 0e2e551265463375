// A POP3 server of the tests: TPxPOP3Server on a free loopback port over a mailbox in memory
// (one user, messages with deletion marks applied at QUIT), optionally with STLS and a
// throw-away certificate. The mailbox is shared by every connection under its lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "PxTestProcess.h"
#include "Protocols/mail/PxPOP3Server.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxCommandHandlers.h"
#include "core/PxSocketHandle.h"

namespace PxTest {

// The server's events are lambdas set in the constructor, and they answer each command from one
// mailbox that the test also holds. A test makes the mailbox, constructs the server, may change
// events or time-outs, and then calls Start; only after that is the port known. Deleting a message
// only marks it, so numbers stay fixed during a session, and an authenticated QUIT removes the
// marked ones. Events run on connection threads, so those that touch the messages or marks take
// the mailbox's lock first.
inline constexpr const char* Pop3User = "alice";
// The space is deliberate work for PASS, which has to take the rest of the line and not just one
// word.
inline constexpr const char* Pop3Password = "alice pass";

/// A certificate for localhost and 127.0.0.1 with its key, in a folder of its own.
struct TestCertificate {
  TestCertificate() {
    ProcessResult r = RunProcess(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Dir.File("key.pem"),
         "-out", Dir.File("cert.pem"), "-subj", "/CN=localhost", "-days", "2", "-addext",
         "subjectAltName=DNS:localhost,IP:127.0.0.1"});
    if (r.ExitCode != 0) throw std::runtime_error("openssl: " + r.Err);
  }
  // Made at the first call and then shared, as generating a key is slow. If the constructor
  // throws, the next call tries again.
  static const TestCertificate& Get() {
    static TestCertificate certificate;
    return certificate;
  }
  std::string Cert() const { return Dir.File("cert.pem"); }
  std::string Key() const { return Dir.File("key.pem"); }
  TempDir Dir;
};

// Message n of the protocol is at index n - 1 in both vectors, which must keep the same length.
// Everything here is read and written under Lock once a server is running.
struct MemoryMailbox {
  std::mutex Lock;
  std::vector<std::string> Messages;  // each in CR LF lines
  std::vector<bool> Deleted;
  int Quits = 0;  // QUITs that applied their deletions
};

class POP3TestServer {
 public:
  // A flag set to false leaves its event unassigned, which is how tests reach the server's answers
  // for commands without a handler.
  struct Options {
    bool TLS = false;
    Praxo::TPxUseTLS UseTLS = Praxo::TPxUseTLS::utUseExplicitTLS;
    bool CheckUser = true, APOP = true, List = true, Retrieve = true, Delete = true, UIDL = true,
         Stat = true, Top = true, Reset = true;
    /// The password OnAPOP gives for the user.
    std::string APOPPassword = Pop3Password;
  };

  explicit POP3TestServer(std::shared_ptr<MemoryMailbox> mailbox) : POP3TestServer(mailbox, Options()) {}
  POP3TestServer(std::shared_ptr<MemoryMailbox> mailbox, Options options)
      : FBox(std::move(mailbox)) {
    using namespace Praxo;
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    // Port 0 lets the system pick a free port, so servers of tests running side by side do not
    // collide.
    binding.SetPort(0);
    Server.SetDefaultPort(0);
    if (options.TLS) {
      FHandler.SSLOptions().SetCertFile(TestCertificate::Get().Cert());
      FHandler.SSLOptions().SetKeyFile(TestCertificate::Get().Key());
      Server.SetIOHandler(&FHandler);
      Server.SetUseTLS(options.UseTLS);
    }
    // The events keep a plain reference; FBox holds the mailbox alive for as long as the server
    // can call them.
    auto& box = *FBox;
    // The caller must hold the lock. With three messages, 0, -1 and 4 are refused by the range
    // test before the marks are indexed.
    auto live = [&box](int n) {
      return n >= 1 && n <= int(box.Messages.size()) && !box.Deleted[std::size_t(n - 1)];
    };
    auto noSuch = [](TPxCommand& c) { c.Reply().SetReply("-ERR", "no such message"); };
    // Throwing is the refusal: the exception's text reaches the client behind "-ERR". Returning
    // normally accepts the login.
    if (options.CheckUser)
      Server.OnCheckUser = [](TPxContext*, TPxPOP3ServerContext* c) {
        if (c->Username() != Pop3User || c->Password() != Pop3Password)
          throw EPxException("invalid user or password");
      };
    // Only supplies the password; the server compares the digest. The password is copied into the
    // lambda because the options end with the constructor.
    if (options.APOP)
      Server.OnAPOP = [pw = options.APOPPassword](TPxCommand&, const std::string& mailbox,
                                                  std::string& password) {
        if (mailbox == Pop3User) password = pw;
      };
    if (options.Stat)
      Server.OnStat = [&box](TPxCommand&, int& count, std::int64_t& size) {
        std::lock_guard<std::mutex> guard(box.Lock);
        for (std::size_t i = 0; i < box.Messages.size(); ++i)
          if (!box.Deleted[i]) ++count, size += std::int64_t(box.Messages[i].size());
      };
    // Builds the event for LIST or UIDL, which differ only in what follows the number. The inner
    // lambda copies its helpers, since they are locals of the constructor.
    auto listing = [&box, live, noSuch](bool uidl) {
      return [&box, live, noSuch, uidl](TPxCommand& c, int n) {
        std::lock_guard<std::mutex> guard(box.Lock);
        auto item = [&](int i) {
          return std::to_string(i) + " " +
                 (uidl ? "uid" + std::to_string(i)
                       : std::to_string(box.Messages[std::size_t(i - 1)].size()));
        };
        // A negative number means the command came without an argument. Marked messages are left
        // out but the others keep their numbers: with 2 marked, the list has 1 and 3.
        if (n < 0) {
          for (int i = 1; i <= int(box.Messages.size()); ++i)
            if (live(i)) c.Response().Add(item(i));
          // Set even when no line was added, as an empty list is still a multi-line answer with an
          // end.
          c.SetSendEmptyResponse(true);
        } else if (live(n)) {
          c.Reply().SetReply("+OK", item(n));
        } else {
          noSuch(c);
        }
      };
    };
    if (options.List) Server.OnList = listing(false);
    if (options.UIDL) Server.OnUIDL = listing(true);
    if (options.Retrieve)
      Server.OnRetrieve = [&box, live, noSuch](TPxCommand& c, int n) {
        std::lock_guard<std::mutex> guard(box.Lock);
        if (!live(n)) return noSuch(c);
        c.Reply().SetReply("+OK", "message follows");
        c.Response().SetText(box.Messages[std::size_t(n - 1)]);
        c.SetSendEmptyResponse(true);
      };
    if (options.Top)
      Server.OnTop = [&box, live, noSuch](TPxCommand& c, int n, int lines) {
        std::lock_guard<std::mutex> guard(box.Lock);
        if (!live(n)) return noSuch(c);
        Praxo::TStringList all;
        all.SetText(box.Messages[std::size_t(n - 1)]);
        int i = 0;
        // Stops at the blank line without adding it.
        for (; i < all.Count() && !all[i].empty(); ++i) c.Response().Add(all[i]);
        // Starts at the blank line, which takes round 0; that is why the test is "<=". For the
        // lines "Subject: three", "", "a", "b", "c" and a count of 1, it adds "" and "a". A count
        // of 0 adds just the blank line.
        for (int body = 0; i < all.Count() && body <= lines; ++i, ++body) c.Response().Add(all[i]);
        c.SetSendEmptyResponse(true);
      };
    if (options.Delete)
      Server.OnDelete = [&box, live, noSuch](TPxCommand& c, int n) {
        std::lock_guard<std::mutex> guard(box.Lock);
        if (!live(n)) return noSuch(c);
        // The reply is left as it stands, a plain "+OK". A second DELE of the same number finds it
        // no longer live and is refused.
        box.Deleted[std::size_t(n - 1)] = true;
      };
    if (options.Reset)
      Server.OnReset = [&box](TPxCommand&) {
        std::lock_guard<std::mutex> guard(box.Lock);
        box.Deleted.assign(box.Messages.size(), false);
      };
    Server.OnQuit = [&box](TPxCommand& c) {
      // A QUIT before login must neither delete anything nor be counted.
      if (!dynamic_cast<TPxPOP3ServerContext&>(*c.Context()).Authenticated()) return;
      std::lock_guard<std::mutex> guard(box.Lock);
      // Runs from the back, because erasing shifts the later messages while the marks stay in
      // place. With 1 and 3 of three marked, index 2 goes first, then index 0, and the second
      // message remains.
      for (std::size_t i = box.Messages.size(); i-- > 0;)
        if (box.Deleted[i]) box.Messages.erase(box.Messages.begin() + std::ptrdiff_t(i));
      // Brings the marks back to the length of the shortened list.
      box.Deleted.assign(box.Messages.size(), false);
      ++box.Quits;
    };
  }
  // Stops the server while the members still exist: FHandler and FBox are destroyed before Server,
  // and connections would otherwise go on using them.
  ~POP3TestServer() { Server.SetActive(false); }

  // Separate from the constructor so that a test can still change events and time-outs on Server.
  void Start() { Server.SetActive(true); }
  // Meaningful only after Start, since the binding asks for port 0 until then.
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }

  Praxo::TPxPOP3Server Server;

 private:
  std::shared_ptr<MemoryMailbox> FBox;
  Praxo::TPxServerIOHandlerSSLOpenSSL FHandler;
};

inline std::shared_ptr<MemoryMailbox> MakeMailbox(std::vector<std::string> messages) {
  auto box = std::make_shared<MemoryMailbox>();
  box->Messages = std::move(messages);
  // One mark per message from the beginning, as the events index the marks by message.
  box->Deleted.assign(box->Messages.size(), false);
  return box;
}

}  // namespace PxTest
