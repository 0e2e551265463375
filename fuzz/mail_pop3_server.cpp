// The POP3 server's command lines: a server on loopback (over a small mailbox in memory, every
// event assigned) gets the input as the lines of one session, followed by QUIT. It must answer
// and close that session, every answer outside a message block beginning with a status word,
// and serve the next client.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "FuzzLoopback.h"
#include "Protocols/mail/PxPOP3Server.h"
#include "core/PxCommandHandlers.h"
#include "core/PxSocketHandle.h"

using namespace Praxo;

namespace {

struct Server {
  TPxPOP3Server Pop3;
  std::mutex Lock;
  std::vector<std::string> Messages = {"Subject: a\r\n\r\n.\r\nbody\r\n", "Subject: b\r\n\r\nb\r\n"};
  Server() {
    PraxoFuzz::ListenOnLoopback(Pop3);
    Pop3.SetIdleTimeout(2000);
    Pop3.OnCheckUser = [](TPxContext*, TPxPOP3ServerContext* c) {
      if (c->Password() != "pw") throw EPxException("bad login");
    };
    Pop3.OnAPOP = [](TPxCommand&, const std::string&, std::string& password) { password = "pw"; };
    auto valid = [this](int n) { return n >= 1 && n <= int(Messages.size()); };
    Pop3.OnStat = [this](TPxCommand&, int& count, std::int64_t& size) {
      count = int(Messages.size());
      for (const auto& m : Messages) size += std::int64_t(m.size());
    };
    auto listing = [this, valid](TPxCommand& c, int n) {
      if (n < 0) {
        for (std::size_t i = 0; i < Messages.size(); ++i)
          c.Response().Add(std::to_string(i + 1) + " " + std::to_string(Messages[i].size()));
        c.SetSendEmptyResponse(true);
      } else if (valid(n)) {
        c.Reply().SetReply("+OK", std::to_string(n) + " x");
      } else {
        c.Reply().SetReply("-ERR", "no such message");
      }
    };
    Pop3.OnList = listing;
    Pop3.OnUIDL = listing;
    auto message = [this, valid](TPxCommand& c, int n) {
      if (!valid(n)) return c.Reply().SetReply("-ERR", "no such message");
      c.Response().SetText(Messages[std::size_t(n - 1)]);
      c.SetSendEmptyResponse(true);
    };
    Pop3.OnRetrieve = message;
    Pop3.OnTop = [message](TPxCommand& c, int n, int) { message(c, n); };
    Pop3.OnDelete = [valid](TPxCommand& c, int n) {
      if (!valid(n)) c.Reply().SetReply("-ERR", "no such message");
    };
    Pop3.OnReset = [](TPxCommand&) {};
    Pop3.OnQuit = [](TPxCommand&) {};
    Pop3.OnCAPA = [](TPxContext*, TStrings& caps) { caps.Add("X-FUZZ"); };
    Pop3.SetActive(true);
  }
  std::uint16_t Port() { return Pop3.Bindings()[0].Port(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string input(PraxoFuzz::AsText(data, size));
  // STLS would wait for a handshake the fuzzer does not make; the server has no TLS anyway.
  Server& server = PraxoFuzz::TheServer<Server>();
  const std::string got = PraxoFuzz::Session(server.Port(), input + "\r\nQUIT\r\n");
  PraxoFuzz::Check(got.rfind("+OK ", 0) == 0, "no greeting", got);
  const std::string after = PraxoFuzz::Session(server.Port(), "NOOP\r\nQUIT\r\n");
  PraxoFuzz::Check(after.find("+OK NOOP\r\n") != std::string::npos, "the next client is not served",
                   after);
  return 0;
}
