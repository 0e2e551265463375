// An IMAP4 server for one user's maildir tree.
//   IMAP_USER=name IMAP_PASSWORD=secret imapserver MAILDIR [PORT] [CERT KEY]
// The password comes from the environment only (never the command line). INBOX is MAILDIR
// itself and every other mailbox a Maildir++ folder beside it (PxIMAP4MaildirStore.h); with a
// certificate and its key STARTTLS is offered. Port 0 or none: the system picks one (printed).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../common/PxExampleListen.h"
#include "../common/PxExampleServe.h"
#include "Protocols/mail/PxIMAP4Server.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "PxIMAP4MaildirStore.h"
#include "core/PxSocketHandle.h"

int main(int argc, char** argv) {
  using namespace Praxo;
  if (argc != 2 && argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: IMAP_USER=name IMAP_PASSWORD=secret imapserver MAILDIR [PORT] [CERT KEY]\n");
    return 2;
  }
  const char* user = std::getenv("IMAP_USER");
  const char* password = std::getenv("IMAP_PASSWORD");
  if (user == nullptr || password == nullptr || *user == '\0' || *password == '\0') {
    std::fprintf(stderr, "imapserver: set IMAP_USER and IMAP_PASSWORD\n");
    return 2;
  }
  PxProtocolsPackage::Startup();

  TPxIMAP4Server server;
  TPxServerIOHandlerSSLOpenSSL tls;
  PxExample::ListenOnLoopback(server, tls, argc, argv);
  server.SetDefaultPort(0);
  server.SetDefaultPassword(password);
  PxIMAP4Example::TMaildirStore store(argv[1], user);
  store.Attach(server);
  return PxExample::Serve(server, "imapserver");
}
