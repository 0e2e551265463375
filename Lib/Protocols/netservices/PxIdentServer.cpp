/*
 * Reads one line with two ports per DoExecute call and passes them to OnIdentQuery. The handler
 * has to send the answer itself, through ReplyIdent, ReplyOther or ReplyError, since nothing is
 * written after it returns. Without a handler the asker gets UNKNOWN-ERROR and is disconnected.
 */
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
  // The connection threads use the event and the timeout stored in this object, so they must end
  // before its members are destroyed.
  StopOnDestroy();
}

namespace {

// A port of a query line (RFC 1413: decimal digits, blanks around them allowed); 0 for anything
// else (hexadecimal, a sign, other text) and for numbers outside 1..65535, never another port.
std::uint16_t QueryPort(std::string_view text) {
  std::string_view digits = TrimView(text);
  if (digits.empty()) return 0;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value never exceeds 655359 and a long run of digits cannot wrap
    // round to a valid port.
    if (value > 65535) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

bool TPxIdentServer::DoExecute(TPxContext* context) {
  std::string line;
  if (!PxQueryConnection::ReadQueryLine(*context, line, FQueryTimeOut)) return true;
  std::string rest = line;
  const std::string first = Trim(Fetch(rest, ","));
  const std::uint16_t serverPort = QueryPort(first);
  const std::uint16_t clientPort = QueryPort(rest);
  if (!OnIdentQuery) {
    ReplyError(context, serverPort, clientPort, TPxIdentErrorType::ieUnknownError);
    context->Connection()->Disconnect(false);
    return true;
  }
  // QueryPort gives 0 for unusable text, so the handler sees only ports in 1..65535.
  if (serverPort == 0 || clientPort == 0) {
    // The ports as they came: the asker matches the reply to its query by them.
    TPxIOHandler& io = *context->Connection()->IOHandler();
    io.WriteLn(first + ", " + Trim(rest) + " : ERROR : INVALID-PORT");
    return true;
  }
  OnIdentQuery(context, serverPort, clientPort);
  return true;
}

// Ports 6193 and 23 with "UNIX", "joe" and "UTF-8" give "6193, 23 : USERID : UNIX,UTF-8 : joe"; an
// empty charset drops the comma as well.
void TPxIdentServer::ReplyIdent(TPxContext* context, std::uint16_t serverPort,
                                std::uint16_t clientPort, const std::string& os,
                                const std::string& userName, const std::string& charset) {
  std::string line = PxIdent::PortPair(serverPort, clientPort) + " : USERID : " + os;
  if (!charset.empty()) line += ',' + charset;
  line += " : " + userName;
  context->Connection()->IOHandler()->WriteLn(line);
}

// OTHER takes the place of the OS name, which tells TPxIdent to give the text as ReplyOther and
// not as a user name.
void TPxIdentServer::ReplyOther(TPxContext* context, std::uint16_t serverPort,
                                std::uint16_t clientPort, const std::string& text) {
  context->Connection()->IOHandler()->WriteLn(PxIdent::PortPair(serverPort, clientPort) +
                                              " : USERID : OTHER : " + text);
}

void TPxIdentServer::ReplyError(TPxContext* context, std::uint16_t serverPort,
                                std::uint16_t clientPort, TPxIdentErrorType errorType) {
  // Indexed by the enum's value, so the order must follow TPxIdentErrorType: ieNoUser is 1 and
  // gives "NO-USER".
  static constexpr const char* Tokens[] = {"INVALID-PORT", "NO-USER", "HIDDEN-USER",
                                           "UNKNOWN-ERROR"};
  context->Connection()->IOHandler()->WriteLn(PxIdent::PortPair(serverPort, clientPort) +
                                              " : ERROR : " + Tokens[static_cast<int>(errorType)]);
}

}  // namespace Praxo
