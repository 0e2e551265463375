// Moves files over FTP and lists folders.
//   FTP_PASSWORD=secret ftpclient [options] HOST PORT USER get REMOTE LOCAL
//   FTP_PASSWORD=secret ftpclient [options] HOST PORT USER put LOCAL REMOTE
//   FTP_PASSWORD=secret ftpclient [options] HOST PORT USER ls [FOLDER]
// Options: --active (the server connects to this program; passive by default), --tls CAFILE
// (AUTH TLS, required, the server verified against CAFILE), --prot-p (data connections
// protected too), --mode-z (compressed transfers when the server offers MODE Z), --resume (a
// download continues an existing local file). The password comes from the environment only
// (never the command line); without FTP_PASSWORD the login is anonymous.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Protocols/ftp/PxFTP.h"
#include "Protocols/ftp/PxFTPListTypes.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/zlib/PxCompressorZLib.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: FTP_PASSWORD=secret ftpclient [--active] [--tls CAFILE] [--prot-p] "
               "[--mode-z] [--resume] HOST PORT USER get REMOTE LOCAL | put LOCAL REMOTE | "
               "ls [FOLDER]\n");
  return 2;
}

const char* KindText(Praxo::TPxDirItemType type) {
  switch (type) {
    case Praxo::TPxDirItemType::ditDirectory: return "dir ";
    case Praxo::TPxDirItemType::ditSymbolicLink:
    case Praxo::TPxDirItemType::ditSymbolicLinkDir: return "link";
    default: return "file";
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  std::vector<std::string> positional;
  bool active = false, protect = false, compress = false, resume = false;
  std::string caFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--active")
      active = true;
    else if (arg == "--prot-p")
      protect = true;
    else if (arg == "--mode-z")
      compress = true;
    else if (arg == "--resume")
      resume = true;
    else if (arg == "--tls" && i + 1 < argc)
      caFile = argv[++i];
    else
      positional.push_back(arg);
  }
  if (positional.size() < 4) return Usage();
  const std::string& command = positional[3];
  if ((command == "get" || command == "put") ? positional.size() != 6
                                             : command != "ls" || positional.size() > 5)
    return Usage();
  if (protect && caFile.empty()) {
    std::fprintf(stderr, "ftpclient: --prot-p needs --tls\n");
    return 2;
  }
  PxProtocolsPackage::Startup();
  try {
    TPxFTP ftp;
    std::unique_ptr<TPxSSLIOHandlerSocketOpenSSL> tls;
    if (!caFile.empty()) {
      tls = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
      tls->SSLOptions().SetRootCertFile(caFile);
      ftp.SetIOHandler(tls.get());
      ftp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
      if (protect) ftp.SetDataPortProtection(TPxFTPDataPortSecurity::ftpdpsPrivate);
    }
    TPxCompressorZLib compressor;
    if (compress) ftp.SetCompressor(&compressor);
    const char* password = std::getenv("FTP_PASSWORD");
    ftp.SetHost(positional[0]);
    ftp.SetPort(static_cast<std::uint16_t>(std::atoi(positional[1].c_str())));
    ftp.SetUsername(positional[2]);
    ftp.SetPassword(password ? password : "ftpclient@");
    ftp.SetPassive(!active);
    ftp.SetTransferType(TPxFTPTransferType::ftBinary);
    ftp.Connect();
    if (compress && ftp.IsCompressionSupported()) ftp.TransferMode(TPxFTPTransferMode::dmDeflate);
    if (command == "get") {
      ftp.Get(positional[4], positional[5], !resume, resume);
      std::printf("get %s: %lld bytes\n", positional[4].c_str(),
                  static_cast<long long>(ftp.Size(positional[4])));
    } else if (command == "put") {
      ftp.Put(positional[4], positional[5]);
      std::printf("put %s: %lld bytes\n", positional[5].c_str(),
                  static_cast<long long>(ftp.Size(positional[5])));
    } else {
      ftp.List(positional.size() == 5 ? positional[4] : std::string(), true);
      TPxFTPListItems* items = ftp.DirectoryListing();
      std::printf("%d entries (%s listing)\n", items->Count(), ftp.DirFormat().c_str());
      for (int i = 0; i < items->Count(); ++i) {
        TPxFTPListItem* item = items->Items(i);
        std::printf("%s %12lld %s\n", KindText(item->ItemType()),
                    static_cast<long long>(item->SizeAvail() ? item->Size() : 0),
                    item->FileName().c_str());
      }
    }
    ftp.Disconnect();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ftpclient: %s\n", error.what());
    return 1;
  }
  return 0;
}
