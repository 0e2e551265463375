/*
 * Lets a POP3 client choose its mail server in the USER command. OutboundConnect greets the
 * client, then reads lines until one names a server that can be reached, the client quits or the
 * attempts run out. It takes the server's greeting itself and sends USER with the bare user name;
 * the inherited relay carries what follows, beginning with the answer to USER.
 */
#include "Protocols/services/PxMappedPOP3.h"

#include <chrono>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "rtl/PxResString.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxMappedPOP3;

void TPxMappedPOP3Context::OutboundConnect() {
  auto& server = static_cast<TPxMappedPOP3&>(TelnetServer());
  TPxIOHandler& io = *Connection()->IOHandler();
  // The server's replies are shared by every connection: each writes a copy of its own (writing
  // a reply formats it, which changes it).
  auto send = [this](const TPxReplyPOP3& shared) {
    TPxReplyPOP3 reply;
    reply.Assign(shared);
    Connection()->WriteRFCReply(reply);
  };
  send(server.Greeting());
  const auto deadline = PrepareOutbound();
  TPxTCPClient& client = *OutboundClient();
  do {
    // Each line read uses up an attempt, also one with an unknown command, because continue goes
    // to the loop's condition. A negative count never reaches 0 and sets no limit; a count of 0
    // still allows one pass.
    if (FAllowedConnectAttempts > 0) --FAllowedConnectAttempts;
    try {
      std::string line = Trim(PxMappedTelnet::ReadTargetLine(io, deadline, false));
      const std::string word = Fetch(line);
      if (SameText(word, "QUIT")) {
        io.WriteLn("+OK " + LoadResString(RSPop3QuitReceived));
        Connection()->Disconnect(false);
        return;
      }
      if (!SameText(word, "USER")) {
        send(server.ReplyUnknownCommand());
        continue;
      }
      const std::string& delimiter = server.UserHostDelimiter();
      // The search ignores case but the original line is cut: "joe#mailhost" gives the user joe
      // and the rest mailhost. Without a delimiter the whole line is the user name and rest is
      // empty.
      const std::size_t at = delimiter.empty() ? std::string::npos
                                               : UpperCase(line).find(UpperCase(delimiter));
      FUserName = line.substr(0, at);
      const std::string rest =
          at == std::string::npos ? std::string() : TrimLeft(line.substr(at + delimiter.size()));
      server.ExtractHostAndPortFromLine(this, rest);
      if (client.Host().empty()) throw EPxException(LoadResString(PxMappedTelnet::RSEmptyHost));
      client.SetConnectTimeout(ConnectTimeOut());
      client.Connect();
      // The server's greeting is the proxy's to take; its answer to USER reaches the client
      // through the relay.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // Waits for what remains of the shared deadline, at least 1 ms so that the timeout stays
      // positive once the deadline has passed.
      FGreeting = client.IOHandler()->ReadLn("\n", static_cast<int>(std::max<long long>(left, 1)));
      if (client.IOHandler()->ReadLnTimedOut())
        throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
      client.IOHandler()->WriteLn("USER " + FUserName);
    } catch (const std::exception& error) {
      if (EndsSelection(error) && !client.Connected()) {
        Connection()->Disconnect(false);
        throw;
      }
      // Closing the failed connection makes the loop's condition see no server, so the client may
      // try again while attempts remain.
      if (client.Connected()) client.Disconnect(false);
      AttemptFailed(error, "-ERR ");
    }
  } while (!client.Connected() && FAllowedConnectAttempts != 0);
  if (client.Connected())
    FireOutboundClientConnect();
  else
    Connection()->Disconnect(false);
}

TPxMappedPOP3::TPxMappedPOP3()
    : FGreeting(std::make_unique<TPxReplyPOP3>()),
      FReplyUnknownCommand(std::make_unique<TPxReplyPOP3>()) {
  SetDefaultPort(110);
  SetMappedPort(110);
  SetContextClass(PxContextClassOf<TPxMappedPOP3Context>());
  FGreeting->SetReply("+OK", LoadResString(RSPop3ProxyGreeting));
  FReplyUnknownCommand->SetReply("-ERR", LoadResString(RSPop3UnknownCommand));
}

TPxMappedPOP3::~TPxMappedPOP3() {
  StopOnDestroy();
}

}  // namespace Praxo
