// An SMTP server of the test's own on a loopback port the system chooses: it records every
// message it receives (envelope, greeting, TLS and login state, the captured bytes), accepts
// recipients unless their address begins with "bad", and can offer STARTTLS with a throw-away
// certificate for localhost. A raw client reads whole SMTP replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "PxLineClient.h"
#include "PxTestData.h"
#include "PxTestProcess.h"
#include "Protocols/mail/PxSMTPServer.h"
#include "Protocols/tls/PxSSLOpenSSL.h"
#include "core/PxSocketHandle.h"
#include "rtl/PxStreams.h"

namespace PxTest {

struct SMTPReceived {
  std::string From;
  std::vector<std::string> Recipients;
  std::string Data;  ///< the captured stream: trace lines, then the message bytes
  bool TLS = false;
  std::string User;
};

class SMTPTestServer {
  // Declared before the server, which uses them until it stops.
  TempDir FDir;
  Praxo::TPxServerIOHandlerSSLOpenSSL FTLS;
  std::mutex FLock;
  std::vector<SMTPReceived> FReceived;

 public:
  explicit SMTPTestServer(Praxo::TPxUseTLS tls = Praxo::TPxUseTLS::utNoTLSSupport) {
    using namespace Praxo;
    TPxSocketHandle& binding = Server.Bindings().Add();
    binding.SetIP("127.0.0.1");
    binding.SetIPVersion(TPxIPVersion::Id_IPv4);
    binding.SetPort(0);
    Server.SetIdleTimeout(10000);
    if (tls != TPxUseTLS::utNoTLSSupport) {
      ProcessResult cert = RunProcess(
          {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
           FDir.File("key.pem"), "-out", FDir.File("cert.pem"), "-subj", "/CN=localhost",
           "-days", "2", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
      if (cert.ExitCode != 0) throw std::runtime_error("openssl: " + cert.Err);
      FTLS.SSLOptions().SetCertFile(FDir.File("cert.pem"));
      FTLS.SSLOptions().SetKeyFile(FDir.File("key.pem"));
      Server.SetIOHandler(&FTLS);
      Server.SetUseTLS(tls);
    }
    Server.SetDefaultPort(0);
    Server.OnRcptTo = [](TPxSMTPServerContext*, const std::string& address, const TStrings&,
                         TPxRCPToReply& action, std::string&) {
      if (address.rfind("bad", 0) != 0) action = TPxRCPToReply::rAddressOk;
    };
    Server.OnMsgReceive = [this](TPxSMTPServerContext* context, TStream& msg, TPxDataReply&) {
      SMTPReceived r;
      r.From = context->From();
      for (int i = 0; i < context->RCPTList().Count(); ++i)
        r.Recipients.push_back(context->RCPTList().Items(i)->Address());
      r.Data.resize(static_cast<std::size_t>(msg.Size()));
      if (!r.Data.empty()) msg.ReadBuffer(r.Data.data(), msg.Size());
      r.TLS = context->UsingTLS();
      r.User = context->LoggedIn() ? context->Username() : "";
      std::lock_guard<std::mutex> lock(FLock);
      FReceived.push_back(std::move(r));
    };
  }
  ~SMTPTestServer() { Server.SetActive(false); }

  void Start() { Server.SetActive(true); }
  std::uint16_t Port() { return Server.Bindings()[0].Port(); }
  std::string CAFile() const { return FDir.File("cert.pem"); }
  std::vector<SMTPReceived> Received() {
    std::lock_guard<std::mutex> lock(FLock);
    return FReceived;
  }
  /// The message bytes of a capture without its trace lines (those begin with "Received").
  static std::string Body(const std::string& data) {
    std::size_t at = 0;
    while (data.compare(at, 8, "Received") == 0) at = data.find("\r\n", at) + 2;
    return data.substr(at);
  }

  Praxo::TPxSMTPServer Server;
};

/// Reads one whole SMTP reply (its lines joined by "\n"); "<timeout>" or "<closed>" on failure.
inline std::string ReadReply(LineClient& client, int timeoutMs = 10000) {
  std::string all;
  for (;;) {
    std::string line = client.ReadLine(timeoutMs);
    if (line == "<timeout>" || line == "<closed>") return all + line;
    if (!all.empty()) all += "\n";
    all += line;
    if (line.size() < 4 || line[3] != '-') return all;
  }
}

}  // namespace PxTest
