// An FTP server for the files beneath a root folder:
//   ftpserver ROOT [--port N] [--listen ADDRESS]... [--cert FILE --key FILE [--implicit]]
//             [--mode-z]
// (port 0 or none: the system picks one; it is printed; the default addresses are 127.0.0.1 and
// ::1). Anonymous users ("anonymous", "ftp") log in read-only. With FTPSERVER_USER and
// FTPSERVER_PASSWORD in the environment that user logs in too and may change files. Paths resolve
// beneath ROOT only (links out of it and anything but regular files and folders are refused).
// With a certificate and its key the server offers TLS (AUTH TLS, PROT P), or speaks it from the
// first byte with --implicit; --mode-z offers compressed transfers (MODE Z).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../common/PxExampleServe.h"
#include "Protocols/filetransfer/PxFTPServer.h"
#include "Protocols/filetransfer/PxUserAccounts.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "Protocols/zlib/PxCompressorZLib.h"
#include "RootedFileSystem.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: ftpserver ROOT [--port N] [--listen ADDRESS]... [--cert FILE --key FILE "
                 "[--implicit]] [--mode-z]\n");
    return 2;
  }
  int port = 0;
  std::vector<std::string> addresses;
  std::string cert, key;
  bool implicit = false, modeZ = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
      addresses.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--cert") == 0 && i + 1 < argc) {
      cert = argv[++i];
    } else if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
      key = argv[++i];
    } else if (std::strcmp(argv[i], "--implicit") == 0) {
      implicit = true;
    } else if (std::strcmp(argv[i], "--mode-z") == 0) {
      modeZ = true;
    } else {
      std::fprintf(stderr, "ftpserver: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (addresses.empty()) addresses = {"127.0.0.1", "::1"};
  if (cert.empty() != key.empty() || (implicit && cert.empty())) {
    std::fprintf(stderr, "ftpserver: TLS needs both --cert and --key\n");
    return 2;
  }
  // What the server uses is made first, so that it outlives the server.
  TPxServerIOHandlerSSLOpenSSL tls;
  TPxCompressorZLib compressor;
  TPxUserManager users;
  TPxFTPServer server;
  try {
    PraxoExample::TRootedFileSystem files(argv[1]);
    server.SetFTPFileSystem(&files);
    server.SetAllowAnonymousLogin(true);
    const char* user = std::getenv("FTPSERVER_USER");
    const char* password = std::getenv("FTPSERVER_PASSWORD");
    if (user != nullptr && password != nullptr && *user != '\0') {
      TPxUserAccount* account = users.Accounts().Add();
      account->SetUserName(user);
      account->SetPassword(password);
      server.SetUserAccounts(&users);
    }
    if (!cert.empty()) {
      tls.SSLOptions().SetCertFile(cert);
      tls.SSLOptions().SetKeyFile(key);
      server.SetIOHandler(&tls);
      server.SetUseTLS(implicit ? TPxUseTLS::utUseImplicitTLS : TPxUseTLS::utUseExplicitTLS);
      // Implicit TLS on whatever port the server listens on, not only 990.
      if (implicit) server.OnQuerySSLPort = [](std::uint16_t, bool& useSSL) { useSSL = true; };
    }
    if (modeZ) server.SetCompressor(&compressor);
    server.SetDefaultPort(static_cast<std::uint16_t>(port));
    for (const std::string& address : addresses) {
      TPxSocketHandle& binding = server.Bindings().Add();
      binding.SetIP(address);
      binding.SetIPVersion(address.find(':') != std::string::npos ? TPxIPVersion::Id_IPv6
                                                                  : TPxIPVersion::Id_IPv4);
      // One port for every address: the first binding's, once the system chose it.
      binding.SetPort(static_cast<std::uint16_t>(port));
    }
    server.SetActive(true);
    if (port == 0 && addresses.size() > 1) {
      // The system chose the first binding's port; the others take the same one.
      const std::uint16_t chosen = server.Bindings()[0].Port();
      server.SetActive(false);
      for (std::size_t i = 0; i < server.Bindings().Count(); ++i)
        server.Bindings()[i].SetPort(chosen);
      server.SetActive(true);
    }
    PxExample::PrintPortAndWaitForStop(server.Bindings()[0].Port());
    server.SetActive(false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ftpserver: %s\n", e.what());
    return 1;
  }
  return 0;
}
