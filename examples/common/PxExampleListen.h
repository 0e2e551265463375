// The listening set-up the example servers of a MAILDIR (or spool) [PORT] [CERT KEY] command line
// share: one IPv4 binding on 127.0.0.1 at PORT (0 or none: the system picks one), and with a
// certificate and its key STARTTLS offered.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxSocketHandle.h"

namespace PxExample {

/// argv: the program, its folder, then the optional PORT and CERT KEY.
template <typename TServer>
void ListenOnLoopback(TServer& server, Praxo::TPxServerIOHandlerSSLOpenSSL& tls, int argc,
                      char** argv) {
  using namespace Praxo;
  TPxSocketHandle& binding = server.Bindings().Add();
  binding.SetIP("127.0.0.1");
  binding.SetIPVersion(TPxIPVersion::Id_IPv4);
  binding.SetPort(argc >= 3 ? static_cast<std::uint16_t>(std::atoi(argv[2])) : 0);
  if (argc == 5) {
    tls.SSLOptions().SetCertFile(argv[3]);
    tls.SSLOptions().SetKeyFile(argv[4]);
    server.SetIOHandler(&tls);
    server.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
  }
}

}  // namespace PxExample
