// Ident (RFC 1413), the client: it asks a host which user owns a TCP connection, named by its
// two ports, and reads the answer's fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/PxTCPClient.h"
#include "system/PxException.h"

namespace Praxo {

enum class TPxIdentErrorType { ieInvalidPort, ieNoUser, ieHiddenUser, ieUnknownError };

PX_DECLARE_EXCEPTION(EPxIdentException, EPxException);
PX_DECLARE_EXCEPTION(EPxIdentReply, EPxIdentException);
PX_DECLARE_EXCEPTION(EPxIdentInvalidPort, EPxIdentReply);
PX_DECLARE_EXCEPTION(EPxIdentNoUser, EPxIdentReply);
PX_DECLARE_EXCEPTION(EPxIdentHiddenUser, EPxIdentReply);
PX_DECLARE_EXCEPTION(EPxIdentUnknownError, EPxIdentReply);
PX_DECLARE_EXCEPTION(EPxIdentQueryTimeOut, EPxIdentReply);

class TPxIdent : public TPxTCPClientCustom {
 public:
  TPxIdent();

  /// Milliseconds to wait for the reply line.
  int QueryTimeOut() const { return FQueryTimeOut; }
  void SetQueryTimeOut(int value) { FQueryTimeOut = value; }

  /// Asks for the connection from portOnServer (on the asked host) to portOnClient (here). An
  /// ERROR reply raises its exception; no reply in time raises EPxIdentQueryTimeOut.
  void Query(std::uint16_t portOnServer, std::uint16_t portOnClient);

  /// The last reply line and its fields.
  const std::string& Reply() const { return FReply; }
  std::string ReplyUserName() const;
  std::string ReplyOther() const;
  std::string ReplyOS() const;
  std::string ReplyCharset() const;

 private:
  int FQueryTimeOut = 60000;
  std::string FReply;
};

namespace PxIdent {

/// The port pair of a query or a reply line: "6193, 23".
std::string PortPair(std::uint16_t serverPort, std::uint16_t clientPort);

}  // namespace PxIdent

}  // namespace Praxo
