// Logs into an IMAP4 server, lists its folders with their status and appends a message.
//   IMAP_PASSWORD=secret imapget HOST PORT USER [--tls CAFILE] [--append FILE [FOLDER]]
// The password comes from the environment only (never the command line). Every folder is listed
// with its message count and unseen count; --append stores FILE (a message as a mail store keeps
// it) in FOLDER (INBOX by default) marked \Seen, and the folders are listed again. --tls starts
// TLS with STARTTLS (required) and verifies the server against CAFILE.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

namespace {

void ListFolders(Praxo::TPxIMAP4& imap) {
  Praxo::TStringList folders;
  if (!imap.ListMailBoxes(folders)) throw Praxo::EPxException("LIST refused");
  for (const std::string& folder : folders) {
    Praxo::TPxMailBox status;
    if (imap.StatusMailBox(folder, status))
      std::printf("  %-24s %4d messages, %4d unseen\n", folder.c_str(), status.TotalMsgs(),
                  status.UnseenMsgs());
    else
      std::printf("  %-24s (no status)\n", folder.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string caFile;
  std::string appendFile;
  std::string folder = "INBOX";
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--tls" && i + 1 < args.size()) {
      caFile = args[++i];
    } else if (args[i] == "--append" && i + 1 < args.size()) {
      appendFile = args[++i];
      if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) folder = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  const char* password = std::getenv("IMAP_PASSWORD");
  if (positional.size() != 3 || password == nullptr) {
    std::fprintf(stderr,
                 "usage: IMAP_PASSWORD=secret imapget HOST PORT USER [--tls CAFILE] "
                 "[--append FILE [FOLDER]]\n");
    return 2;
  }
  PxProtocolsPackage::Startup();
  try {
    TPxIMAP4 imap;
    if (!caFile.empty()) {
      auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
      handler->SSLOptions().SetRootCertFile(caFile);
      imap.SetIOHandler(std::move(handler));
      imap.SetUseTLS(TPxUseTLS::utUseRequireTLS);
    }
    imap.SetHost(positional[0]);
    imap.SetPort(static_cast<std::uint16_t>(std::atoi(positional[1].c_str())));
    imap.SetUsername(positional[2]);
    imap.SetPassword(password);
    imap.SetReadTimeout(60000);
    imap.Connect(true);
    std::printf("logged in%s: %s\n", caFile.empty() ? "" : " over TLS",
                imap.GreetingBanner().c_str());
    ListFolders(imap);
    if (!appendFile.empty()) {
      if (!imap.AppendMsgNoEncodeFromFile(folder, appendFile, {TPxMessageFlags::mfSeen}))
        throw EPxException("APPEND refused: " + imap.LastCmdResultIMAP4().Extra().Text());
      std::printf("appended %s to %s\n", appendFile.c_str(), folder.c_str());
      ListFolders(imap);
    }
    imap.Disconnect();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "imapget: %s\n", e.what());
    return 1;
  }
  return 0;
}
