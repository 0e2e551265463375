// Lists a POP3 mailbox and fetches its messages.
//   POP3_PASSWORD=secret pop3get HOST PORT USER [DIR [--delete]] [--tls CAFILE] [--apop]
// The password comes from the environment only (never the command line). Without DIR the
// messages are listed (number, size, unique id, subject); with DIR each is stored there as it
// was sent (N.eml), and --delete removes them from the server once all are stored. --tls starts
// TLS with STLS (required) and verifies the server against CAFILE.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Protocols/mail/PxPOP3.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "rtl/PxStreams.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string caFile;
  bool erase = false;
  bool apop = false;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--tls" && i + 1 < args.size())
      caFile = args[++i];
    else if (args[i] == "--delete")
      erase = true;
    else if (args[i] == "--apop")
      apop = true;
    else
      positional.push_back(args[i]);
  }
  const char* password = std::getenv("POP3_PASSWORD");
  if (positional.size() < 3 || positional.size() > 4 || password == nullptr) {
    std::fprintf(stderr,
                 "usage: POP3_PASSWORD=secret pop3get HOST PORT USER [DIR [--delete]] "
                 "[--tls CAFILE] [--apop]\n");
    return 2;
  }
  PxProtocolsPackage::Startup();
  try {
    TPxPOP3 pop3;
    if (!caFile.empty()) {
      auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
      handler->SSLOptions().SetRootCertFile(caFile);
      pop3.SetIOHandler(std::move(handler));
      pop3.SetUseTLS(TPxUseTLS::utUseRequireTLS);
    }
    pop3.SetHost(positional[0]);
    pop3.SetPort(static_cast<std::uint16_t>(std::atoi(positional[1].c_str())));
    pop3.SetUsername(positional[2]);
    pop3.SetPassword(password);
    pop3.SetReadTimeout(60000);
    if (apop) pop3.SetAuthType(TPxPOP3AuthenticationType::patAPOP);
    pop3.Connect();
    const int count = pop3.CheckMessages();
    if (positional.size() == 3) {
      TStringList uids;
      pop3.UIDL(uids);
      for (int n = 1; n <= count; ++n) {
        TPxMessage header;
        pop3.RetrieveHeader(n, header);
        int number = 0;
        std::string uid;
        if (n <= uids.Count()) TPxPOP3::ParseUIDL(uids[n - 1], number, uid);
        std::printf("%d %lld %s %s\n", n, static_cast<long long>(pop3.RetrieveMsgSize(n)),
                    uid.c_str(), header.Subject().c_str());
      }
    } else {
      for (int n = 1; n <= count; ++n) {
        TFileStream file(positional[3] + "/" + std::to_string(n) + ".eml", fmCreate);
        if (!pop3.RetrieveRaw(n, file)) throw EPxException("message " + std::to_string(n) + " refused");
      }
      if (erase)
        for (int n = 1; n <= count; ++n) pop3.Delete(n);
      std::printf("%d messages fetched%s\n", count, erase ? " and deleted" : "");
    }
    pop3.Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pop3get: %s\n", e.what());
    return 1;
  }
  return 0;
}
