/*
 * Sends a port pair to an ident server, keeps the one reply line and turns an ERROR reply into an
 * exception. Query stores the line in FReply, and the Reply methods split it again on each call,
 * so they describe the latest query. For a reply of another kind they return empty text, or
 * US-ASCII for the charset.
 */
#include "Protocols/netservices/PxIdent.h"

#include <string_view>

#include "Protocols/support/PxResourceStringsProtocols.h"
#include "rtl/PxConvert.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxResourceStringsProtocols;

namespace {

// The fields of a reply line: "ports : type : rest".
struct TIdentFields {
  std::string Type;
  std::string Rest;  // after the type's ":", as it stands
  bool HasRest = false;
};

// "6193, 23 : USERID : UNIX : joe" gives the type "USERID" and the rest " UNIX : joe". Without a
// second colon, all text after the first is the type and HasRest stays false.
TIdentFields SplitReply(std::string_view reply) {
  TIdentFields fields;
  const std::size_t ports = reply.find(':');
  if (ports == std::string_view::npos) return fields;
  std::string_view after = reply.substr(ports + 1);
  const std::size_t type = after.find(':');
  fields.Type = Trim(after.substr(0, type));
  if (type != std::string_view::npos) {
    fields.Rest = std::string(after.substr(type + 1));
    fields.HasRest = true;
  }
  return fields;
}

// For a USERID reply: the OS field (trimmed) and the text after it (left-trimmed).
bool UserIdFields(std::string_view reply, std::string& os, std::string& text) {
  TIdentFields fields = SplitReply(reply);
  if (!TextIsSame(fields.Type, "USERID") || !fields.HasRest) return false;
  const std::string rest = TrimLeft(fields.Rest);
  // Only the first colon separates, so a user name may itself contain colons: "UNIX : a:b" gives
  // "UNIX" and "a:b".
  const std::size_t colon = rest.find(':');
  os = Trim(std::string_view(rest).substr(0, colon));
  text = colon == std::string::npos ? std::string()
                                    : TrimLeft(std::string_view(rest).substr(colon + 1));
  return true;
}

}  // namespace

namespace PxIdent {

std::string PortPair(std::uint16_t serverPort, std::uint16_t clientPort) {
  return std::to_string(serverPort) + ", " + std::to_string(clientPort);
}

}  // namespace PxIdent

TPxIdent::TPxIdent() {
  FPort = 113;
}

void TPxIdent::Query(std::uint16_t portOnServer, std::uint16_t portOnClient) {
  // Cleared before connecting, so a failed connection or a timeout does not leave the previous
  // answer readable.
  FReply.clear();
  Connect();
  {
    // Closes the connection on the exceptions' way out too, the timeout's included.
    TPxScopeGuard disconnect([this] { Disconnect(false); });
    WriteLn(PxIdent::PortPair(portOnServer, portOnClient));
    std::string line = IOHandler()->ReadLn(LF, FQueryTimeOut);
    if (IOHandler()->ReadLnTimedOut())
      throw EPxIdentQueryTimeOut(LoadResString(RSIdentReplyTimeout));
    FReply = TrimRight(line);
  }
  // FReply is already set here, so Reply() still gives the line after an ERROR exception.
  TIdentFields fields = SplitReply(FReply);
  if (fields.Type != "ERROR") return;
  const std::string token = Trim(fields.Rest);
  if (TextIsSame(token, "INVALID-PORT"))
    throw EPxIdentInvalidPort(LoadResString(RSIdentInvalidPort));
  if (TextIsSame(token, "NO-USER")) throw EPxIdentNoUser(LoadResString(RSIdentNoUser));
  if (TextIsSame(token, "HIDDEN-USER")) throw EPxIdentHiddenUser(LoadResString(RSIdentHiddenUser));
  throw EPxIdentUnknownError(LoadResString(RSIdentUnknownError));
}

std::string TPxIdent::ReplyUserName() const {
  std::string os, text;
  if (!UserIdFields(FReply, os, text) || TextIsSame(os, "OTHER")) return {};
  return text;
}

std::string TPxIdent::ReplyOther() const {
  std::string os, text;
  if (!UserIdFields(FReply, os, text) || !TextIsSame(os, "OTHER")) return {};
  return text;
}

std::string TPxIdent::ReplyOS() const {
  std::string os, text;
  if (!UserIdFields(FReply, os, text)) return {};
  // The OS field may carry a charset: "UNIX, UTF-8" gives "UNIX" here and "UTF-8" in ReplyCharset.
  // Without a comma the whole field is the OS.
  return Trim(std::string_view(os).substr(0, os.find(',')));
}

std::string TPxIdent::ReplyCharset() const {
  std::string os, text;
  if (!UserIdFields(FReply, os, text)) return "US-ASCII";
  const std::size_t comma = os.find(',');
  if (os.empty() || comma == std::string::npos) return "US-ASCII";
  return Trim(std::string_view(os).substr(comma + 1));
}

}  // namespace Praxo
