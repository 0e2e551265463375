/*
 * Answers Gopher requests, one per connection: DoExecute reads a single line, hands it to a
 * handler or writes a built-in error, then disconnects. A TAB in the line decides between the
 * plain and the Gopher+ handler. ReturnGopherItem and SendDirectoryEntry build menu lines for
 * handlers to send, and refuse any field that would break the line apart.
 */
#include "Protocols/services/PxGopherServer.h"

#include "Protocols/netservices/PxQueryConnection.h"
#include "Protocols/services/PxGopher.h"
#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

constexpr std::string_view NoProgramCode = "Error: No program code to return request!";

void CheckMenuField(std::string_view value) {
  for (char c : value)
    if (c == '\t' || c == '\r' || c == '\n' || c == '\0')
      throw EPxGopherInvalidField(LoadResString(PxResourceStringsGopher::RSGopherInvalidField));
}

// The first count code points of the text.
std::string_view FirstCodePoints(std::string_view text, std::size_t count) {
  // The cut falls between code points, not inside one: for "né!" and a count of 2, at goes 0, 1, 3
  // and three bytes are kept.
  std::size_t at = 0;
  while (count > 0 && at < text.size()) {
    DecodeUTF8(text, at);
    --count;
  }
  return text.substr(0, at);
}

}  // namespace

TPxGopherServer::TPxGopherServer() {
  SetDefaultPort(70);
  // A client that reads nothing must not hold a connection's thread in a write for ever.
  SetSendTimeout(60000);
}

// Stops in the destructor body, while the members DoExecute uses still exist.
TPxGopherServer::~TPxGopherServer() { StopOnDestroy(); }

std::string TPxGopherServer::ReturnGopherItem(char itemType, std::string_view userFriendlyName,
                                              std::string_view realResourceName,
                                              std::string_view hostServer,
                                              std::uint16_t hostPort) const {
  // Each text field is checked whole, before truncation, so a bad character past the cut still
  // throws. The port is a number and needs no check.
  CheckMenuField(std::string_view(&itemType, 1));
  CheckMenuField(userFriendlyName);
  CheckMenuField(realResourceName);
  CheckMenuField(hostServer);
  std::string_view name = userFriendlyName;
  if (FTruncateUserFriendlyName && FTruncateLength > 0)
    name = FirstCodePoints(name, static_cast<std::size_t>(FTruncateLength));
  std::string line;
  // The 10 covers the type, three TABs and up to five port digits.
  line.reserve(name.size() + realResourceName.size() + hostServer.size() + 10);
  line += itemType;
  line += name;
  line += '\t';
  line += realResourceName;
  line += '\t';
  line += hostServer;
  line += '\t';
  line += std::to_string(hostPort);
  return line;
}

void TPxGopherServer::SendDirectoryEntry(TPxContext* context, char itemType,
                                         std::string_view userFriendlyName,
                                         std::string_view realResourceName,
                                         std::string_view hostServer,
                                         std::uint16_t hostPort) const {
  // The line is complete before the write starts, so a rejected field sends nothing.
  context->Connection()->IOHandler()->WriteLn(
      ReturnGopherItem(itemType, userFriendlyName, realResourceName, hostServer, hostPort));
}

bool TPxGopherServer::DoExecute(TPxContext* context) {
  std::string line;
  if (!PxQueryConnection::ReadQueryLine(*context, line)) return true;
  TPxIOHandler& io = *context->Connection()->IOHandler();
  const std::size_t tab = line.find('\t');
  if (tab == std::string::npos) {
    if (OnRequest)
      OnRequest(context, line);
    else
      io.Write(std::string(NoProgramCode) + "\r\n\r\n.\r\n");
  } else if (OnPlusRequest) {
    // Splits at the first TAB only; later TABs stay in the second part.
    OnPlusRequest(context, line.substr(0, tab), line.substr(tab + 1));
  } else if (OnRequest) {
    // Without a Gopher+ handler, the plain one gets the whole line, TAB included.
    OnRequest(context, line);
  } else {
    io.Write("--1\r\n1" + std::string(NoProgramCode) + "\r\n\r\n.\r\n");
  }
  // The close ends the answer, so a handler must have written everything before it returns.
  context->Connection()->Disconnect(false);
  return true;
}

}  // namespace Praxo
