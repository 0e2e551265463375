// Sends one message, its body read from standard input, to an SMTP server:
//   sendmail --from ann@example.org --to bob@example.org[,carl@example.org] --subject Hi
//            [--host 127.0.0.1] [--port 25] [--tls required|explicit|implicit] [--ca FILE]
//            [--user NAME] [--pipeline] < body.txt
//   sendmail --direct --dns 127.0.0.1 --from ... --to ... [--port 25] < body.txt
// With --user the password is taken from the environment variable SENDMAIL_PASSWORD (never from
// the command line, where other users could read it), and AUTH LOGIN follows STARTTLS.
// With --direct the message goes straight to each recipient domain's mail exchangers, looked up
// at the DNS server of --dns (--port then is the exchangers' port); one line per domain tells
// the outcome.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "Protocols/mail/PxSMTP.h"
#include "Protocols/mail/PxSMTPRelay.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/tls/PxSSLOpenSSL.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: sendmail --from ADDRESS --to ADDRESS[,ADDRESS...] --subject TEXT\n"
               "                [--host HOST] [--port PORT] [--tls required|explicit|implicit]\n"
               "                [--ca FILE] [--user NAME] [--pipeline]   (body on standard input;\n"
               "                the password of --user in SENDMAIL_PASSWORD)\n"
               "       sendmail --direct --dns SERVER --from ADDRESS --to ADDRESS[,...]\n"
               "                --subject TEXT [--port PORT]\n");
  return 2;
}

// The message of the command line, its body read from standard input.
void FillMessage(Praxo::TPxMessage& message, const std::string& from, const std::string& to,
                 const std::string& subject) {
  message.From().SetText(from);
  message.Recipients().SetEMailAddresses(to);
  message.SetSubject(subject);
  message.SetCharSet("utf-8");
  const std::string body((std::istreambuf_iterator<char>(std::cin)),
                         std::istreambuf_iterator<char>());
  message.Body().SetText(body);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Praxo;
  std::string host = "127.0.0.1", from, to, subject, tls, ca, user, dns;
  int port = 0;
  bool pipeline = false, direct = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--pipeline") {
      pipeline = true;
      continue;
    }
    if (option == "--direct") {
      direct = true;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (option == "--host") host = value;
    else if (option == "--port") port = std::atoi(value.c_str());
    else if (option == "--from") from = value;
    else if (option == "--to") to = value;
    else if (option == "--subject") subject = value;
    else if (option == "--tls") tls = value;
    else if (option == "--ca") ca = value;
    else if (option == "--user") user = value;
    else if (option == "--dns") dns = value;
    else return Usage();
  }
  if (from.empty() || to.empty() || (direct && dns.empty())) return Usage();
  if (direct) {
    try {
      TPxSMTPRelay relay;
      relay.SetDNSServer(dns);
      relay.SetMailAgent("Praxo sendmail example");
      if (port > 0) relay.SetPort(static_cast<std::uint16_t>(port));
      TPxMessage message;
      FillMessage(message, from, to, subject);
      relay.Send(message);
      bool all = relay.StatusList().Count() > 0;
      for (int i = 0; i < relay.StatusList().Count(); ++i) {
        const TPxSMTPRelayStatusItem* item = relay.StatusList().Items(i);
        std::printf("%s: %s\n", item->EmailAddress().c_str(),
                    item->Sent() ? "sent" : item->ExceptionMessage().c_str());
        all = all && item->Sent();
      }
      return all ? 0 : 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sendmail: %s\n", e.what());
      return 1;
    }
  }
  try {
    TPxSMTP smtp;
    smtp.SetHost(host);
    smtp.SetMailAgent("Praxo sendmail example");
    smtp.SetPipeLine(pipeline);
    if (!tls.empty()) {
      auto handler = std::make_unique<TPxSSLIOHandlerSocketOpenSSL>();
      if (!ca.empty()) handler->SSLOptions().SetRootCertFile(ca);
      smtp.SetIOHandler(std::move(handler));
      if (tls == "required") smtp.SetUseTLS(TPxUseTLS::utUseRequireTLS);
      else if (tls == "explicit") smtp.SetUseTLS(TPxUseTLS::utUseExplicitTLS);
      else if (tls == "implicit") smtp.SetUseTLS(TPxUseTLS::utUseImplicitTLS);
      else return Usage();
    }
    if (port > 0) smtp.SetPort(static_cast<std::uint16_t>(port));
    if (!user.empty()) {
      const char* password = std::getenv("SENDMAIL_PASSWORD");
      if (!password) {
        std::fprintf(stderr, "sendmail: --user needs SENDMAIL_PASSWORD in the environment\n");
        return 2;
      }
      smtp.SetUsername(user);
      smtp.SetPassword(password);
    }
    TPxMessage message;
    FillMessage(message, from, to, subject);
    smtp.Connect();
    smtp.Send(message);
    const std::string reply = smtp.LastCmdResult().Code() + " " +
                              smtp.LastCmdResult().Text().Text();
    smtp.Disconnect();
    std::printf("sent: %s", reply.c_str());
    if (reply.empty() || reply.back() != '\n') std::printf("\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sendmail: %s\n", e.what());
    return 1;
  }
}
