// The IMAP4 server's command lines (tags, astrings, sequence sets, data items, flag lists,
// literals): a server on loopback over the example's maildir store in a folder of its own gets
// the input as lines of a session after LOGIN and SELECT, followed by LOGOUT. It must greet,
// answer and close that session, and serve the next client. The input split at blanks also goes
// through the parameter routines, which never grow the list or raise.

#include <cstdlib>
#include <string>

#include "../examples/imapserver/PxIMAP4MaildirStore.h"
#include "FuzzCommon.h"
#include "FuzzLoopback.h"
#include "Protocols/mail/PxIMAP4Server.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "core/PxSocketHandle.h"

using namespace Praxo;

namespace {

struct Server {
  TPxIMAP4Server Imap;
  std::unique_ptr<PxIMAP4Example::TMaildirStore> Store;
  Server() {
    char folder[] = "/tmp/praxo-fuzz-imap-XXXXXX";
    if (::mkdtemp(folder) == nullptr) PraxoFuzz::Fail("no temporary folder");
    Store = std::make_unique<PxIMAP4Example::TMaildirStore>(folder, "alice");
    for (int n = 1; n <= 3; ++n)
      std::ofstream(std::string(folder) + "/cur/" + std::to_string(n) + ".m:2,S")
          << "Subject: " << n << "\r\n\r\nbody\r\n";
    PraxoFuzz::ListenOnLoopback(Imap);
    Imap.SetIdleTimeout(2000);
    Imap.SetDefaultPassword("pw");
    Imap.SetMaxAppendSize(4096);
    Store->Attach(Imap);
    Imap.SetActive(true);
  }
  std::uint16_t Port() { return Imap.Bindings()[0].Port(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  std::string input(PraxoFuzz::AsText(data, size));
  // STARTTLS would wait for a handshake the fuzzer does not make; the server has no TLS anyway.
  Server& server = PraxoFuzz::TheServer<Server>();
  const std::string got =
      PraxoFuzz::Session(server.Port(), "f0 LOGIN alice pw\r\nf1 SELECT INBOX\r\n" + input + "\r\nzz LOGOUT\r\n");
  PraxoFuzz::Check(got.rfind("* OK ", 0) == 0, "no greeting", got);
  const std::string after = PraxoFuzz::Session(server.Port(), "n NOOP\r\nn LOGOUT\r\n");
  PraxoFuzz::Check(after.find("n OK Completed\r\n") != std::string::npos,
                   "the next client is not served", after);

  TStringList params;
  PxGlobalProtocols::BreakApart(input, " ", params);
  for (char open : {'(', '[', '"'}) {
    TStringList copy;
    copy.Assign(params);
    const int before = copy.Count();
    TPxIMAP4Server::ReassembleParams(open, copy, 0);
    PraxoFuzz::Check(copy.Count() <= before, "reassembling grew the list", input);
  }
  TStringList flags;
  if (!TPxIMAP4Server::FlagStringToFlagList(flags, input))
    PraxoFuzz::Check(flags.Count() == 0, "a refused flag list left words", input);
  return 0;
}
