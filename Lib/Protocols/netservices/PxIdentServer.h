// Ident (RFC 1413), the server: it answers each query line through an event and keeps the
// connection for further queries.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Protocols/netservices/PxIdent.h"
#include "core/PxCustomTCPServer.h"

namespace Praxo {

/// A query for the connection from serverPort (on this host) to clientPort (on the asker's).
using TPxIdentQueryEvent =
    std::function<void(TPxContext* context, std::uint16_t serverPort, std::uint16_t clientPort)>;

class TPxIdentServer : public TPxCustomTCPServer {
 public:
  TPxIdentServer();
  ~TPxIdentServer() override;

  /// Milliseconds to wait for each query line before the connection is closed.
  int QueryTimeOut() const { return FQueryTimeOut; }
  void SetQueryTimeOut(int value) { FQueryTimeOut = value; }

  /// Answers through ReplyIdent, ReplyOther or ReplyError.
  TPxIdentQueryEvent OnIdentQuery;

  /// "serverPort, clientPort : USERID : os[,charset] : userName"
  void ReplyIdent(TPxContext* context, std::uint16_t serverPort, std::uint16_t clientPort,
                  const std::string& os, const std::string& userName,
                  const std::string& charset = {});
  /// "serverPort, clientPort : USERID : OTHER : text"
  void ReplyOther(TPxContext* context, std::uint16_t serverPort, std::uint16_t clientPort,
                  const std::string& text);
  /// "serverPort, clientPort : ERROR : INVALID-PORT" (NO-USER, HIDDEN-USER, UNKNOWN-ERROR)
  void ReplyError(TPxContext* context, std::uint16_t serverPort, std::uint16_t clientPort,
                  TPxIdentErrorType errorType);

 protected:
  bool DoExecute(TPxContext* context) override;

 private:
  int FQueryTimeOut = 60000;
};

}  // namespace Praxo
