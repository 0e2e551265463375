// A SOCKS 4, 4a and 5 server on 127.0.0.1 that connects only to loopback targets.
//   socksserver [--user NAME] [--any-target] [--request-timeout MS] [PORT]
// (port 0 or none: the system picks one; the port is printed). With --user, version 5 clients
// must log in as NAME with the password in SOCKSSERVER_PASSWORD, and version 4 clients must give
// NAME as their user identifier. --any-target lets clients reach hosts beyond the loopback
// addresses; --request-timeout sets how long a client may take to send its request (60 s).
#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../common/PxExampleServe.h"
#include "Protocols/services/PxSocksServer.h"

namespace {

bool IsLoopback(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return host == "localhost";
}
}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  TPxSocksServer server;
  int port = 0;
  std::string user;
  bool anyTarget = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--user") == 0 && i + 1 < argc) {
      user = argv[++i];
    } else if (std::strcmp(argv[i], "--any-target") == 0) {
      anyTarget = true;
    } else if (std::strcmp(argv[i], "--request-timeout") == 0 && i + 1 < argc) {
      server.SetRequestTimeout(std::atoi(argv[++i]));
    } else if (argv[i][0] != '-') {
      port = std::atoi(argv[i]);
    } else {
      std::fprintf(stderr, "usage: socksserver [--user NAME] [--any-target] [--request-timeout MS] [PORT]\n");
      return 2;
    }
  }
  const char* secret = std::getenv("SOCKSSERVER_PASSWORD");
  const std::string password = secret != nullptr ? secret : "";
  if (!user.empty() && password.empty()) {
    std::fprintf(stderr, "socksserver: --user needs SOCKSSERVER_PASSWORD\n");
    return 2;
  }
  server.SetNeedsAuthentication(!user.empty());
  // Version 4 always asks for a decision on its user identifier.
  server.OnAuthenticate = [&](TPxSocksServerContext* context, bool& ok) {
    if (user.empty()) {
      ok = true;
    } else if (context->SocksVersion() == 4) {
      ok = context->Username() == user;
    } else {
      ok = context->Username() == user && context->Password() == password;
    }
  };
  server.OnBeforeSocksConnect = [&](TPxSocksServerContext*, std::string& host, std::uint16_t& to,
                                    bool& allowed) {
    allowed = anyTarget || IsLoopback(host);
    if (!allowed)
      std::fprintf(stderr, "socksserver: CONNECT %s port %u refused\n", host.c_str(),
                   static_cast<unsigned>(to));
  };
  server.OnBeforeSocksBind = [&](TPxSocksServerContext*, std::string& host, std::uint16_t&,
                                 bool& allowed) { allowed = anyTarget || IsLoopback(host); };
  server.SetDefaultPort(static_cast<std::uint16_t>(port));
  server.Bindings().Add().SetIP("127.0.0.1");
  return PxExample::Serve(server, "socksserver");
}
