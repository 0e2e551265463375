#include "Protocols/netservices/PxIdentServer.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "core/PxContext.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxIdentServer::TPxIdentServer() {
  SetDefaultPort(113);
}

TPxIdentServer::~TPxIdentServer() {
  StopOnDestroy();
}

bool TPxIdentServer::DoExecute(TPxContext* context) {
  std::string line;
  if (!PxQueryConnection::ReadQueryLine(*context, line, FQueryTimeOut)) return true;
  std::string rest = line;
  const std::string first = Trim(Fetch(rest, ","));
  // Numbers beyond a port's range are refused, never wrapped into another connection's port;
  // text that is no number raises and ends the connection.
  const std::int64_t serverPort = PraxoStrToInt64(first);
  const std::int64_t clientPort = PraxoStrToInt64(Trim(rest));
  auto port = [](std::int64_t value) {
    return static_cast<std::uint16_t>(value >= 1 && value <= 65535 ? value : 0);
  };
  if (!OnIdentQuery) {
    ReplyError(context, port(serverPort), port(clientPort), TPxIdentErrorType::ieUnknownError);
    context->Connection()->Disconnect(false);
    return true;
  }
  if (port(serverPort) == 0 || port(clientPort) == 0) {
    TPxIOHandler& io = *context->Connection()->IOHandler();
    io.WriteLn(first + ", " + Trim(rest) + " : ERROR : INVALID-PORT");
    return true;
  }
  OnIdentQuery(context, port(serverPort), port(clientPort));
  return true;
}

void TPxIdentServer::ReplyIdent(TPxContext* context, std::uint16_t serverPort,
                                std::uint16_t clientPort, const std::string& os,
                                const std::string& userName, const std::string& charset) {
  std::string line = PxIdent::PortPair(serverPort, clientPort) + " : USERID : " + os;
  if (!charset.empty()) line += ',' + charset;
  line += " : " + userName;
  context->Connection()->IOHandler()->WriteLn(line);
}

void TPxIdentServer::ReplyOther(TPxContext* context, std::uint16_t serverPort,
                                std::uint16_t clientPort, const std::string& text) {
  context->Connection()->IOHandler()->WriteLn(PxIdent::PortPair(serverPort, clientPort) +
                                              " : USERID : OTHER : " + text);
}

void TPxIdentServer::ReplyError(TPxContext* context, std::uint16_t serverPort,
                                std::uint16_t clientPort, TPxIdentErrorType errorType) {
  static constexpr const char* Tokens[] = {"INVALID-PORT", "NO-USER", "HIDDEN-USER",
                                           "UNKNOWN-ERROR"};
  context->Connection()->IOHandler()->WriteLn(PxIdent::PortPair(serverPort, clientPort) +
                                              " : ERROR : " + Tokens[static_cast<int>(errorType)]);
}

}  // namespace Praxo
