// Gopher (RFC 1436) and Gopher+, the server frame: one request line per connection, handed to
// the application, which writes the answer through the context's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/PxCustomTCPServer.h"

namespace Praxo {

/// A plain request: the whole line (selector, or selector TAB query for a search).
using TRequestEvent = std::function<void(TPxContext* context, const std::string& request)>;
/// A request with a TAB: the text before it and the text after it.
using TPlusRequestEvent = std::function<void(TPxContext* context, const std::string& request,
                                             const std::string& plusData)>;

class TPxGopherServer : public TPxCustomTCPServer {
 public:
  TPxGopherServer();
  ~TPxGopherServer() override;

  const std::string& AdminEmail() const { return FAdminEmail; }
  void SetAdminEmail(std::string value) { FAdminEmail = std::move(value); }
  /// Cut menu names to TruncateLength characters (0: never).
  bool TruncateUserFriendlyName() const { return FTruncateUserFriendlyName; }
  void SetTruncateUserFriendlyName(bool value) { FTruncateUserFriendlyName = value; }
  int TruncateLength() const { return FTruncateLength; }
  void SetTruncateLength(int value) { FTruncateLength = value; }

  TRequestEvent OnRequest;
  TPlusRequestEvent OnPlusRequest;

  /// The menu line: type, name, TAB, resource, TAB, host, TAB, port. The name is cut at a
  /// character boundary as the truncation settings say. A TAB, CR, LF or NUL in any field
  /// raises EPxGopherInvalidField: it would change the menu's lines or fields.
  std::string ReturnGopherItem(char itemType, std::string_view userFriendlyName,
                               std::string_view realResourceName, std::string_view hostServer,
                               std::uint16_t hostPort) const;
  /// Writes that line and CR LF to the context's connection.
  void SendDirectoryEntry(TPxContext* context, char itemType, std::string_view userFriendlyName,
                          std::string_view realResourceName, std::string_view hostServer,
                          std::uint16_t hostPort) const;

 protected:
  /// Reads the request line (within a minute and the line bound), hands it to the events,
  /// then closes the connection.
  bool DoExecute(TPxContext* context) override;

 private:
  std::string FAdminEmail = "<gopher@example.com>";
  bool FTruncateUserFriendlyName = true;
  int FTruncateLength = 70;
};

}  // namespace Praxo
