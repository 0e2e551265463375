// A POP3 proxy on the mapped Telnet frame: the client names its server in the USER command as
// user, delimiter ("#"), host and port; the proxy connects, takes the server's greeting and sends
// USER with the user name alone, then relays.
#pragma once

#include <memory>
#include <string>

#include "Protocols/mail/PxReplyPOP3.h"
#include "Protocols/services/PxMappedTelnet.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace PxMappedPOP3 {

inline constexpr TPxResourceString RSPop3ProxyGreeting{"RSPop3ProxyGreeting", "POP3 proxy ready"};
inline constexpr TPxResourceString RSPop3UnknownCommand{"RSPop3UnknownCommand",
                                                        "command must be either USER or QUIT"};
inline constexpr TPxResourceString RSPop3QuitReceived{"RSPop3QuitReceived",
                                                      "POP3 proxy signing off"};

}  // namespace PxMappedPOP3

class TPxMappedPOP3;

class TPxMappedPOP3Context : public TPxMappedTelnetContext {
 public:
  TPxMappedPOP3Context(TPxTCPConnection* connection, TPxYarn* yarn,
                       TPxContextList* list = nullptr)
      : TPxMappedTelnetContext(connection, yarn, list) {}

  /// The real server's greeting line (not passed on to the client).
  const std::string& Greeting() const { return FGreeting; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string value) { FUserName = std::move(value); }

 protected:
  void OutboundConnect() override;

 private:
  std::string FGreeting;
  std::string FUserName;
};

class TPxMappedPOP3 : public TPxMappedTelnet {
 public:
  TPxMappedPOP3();
  ~TPxMappedPOP3() override;

  /// What separates the user name from the host in the USER command (found without regard to
  /// case); "#" by default.
  const std::string& UserHostDelimiter() const { return FUserHostDelimiter; }
  void SetUserHostDelimiter(std::string value) { FUserHostDelimiter = std::move(value); }
  /// The proxy's own greeting ("+OK POP3 proxy ready"); the setter copies the reply.
  TPxReplyPOP3& Greeting() { return *FGreeting; }
  void SetGreeting(const TPxReply& value) { FGreeting->Assign(value); }
  /// The answer to any command but USER and QUIT before the target is reached.
  TPxReplyPOP3& ReplyUnknownCommand() { return *FReplyUnknownCommand; }
  void SetReplyUnknownCommand(const TPxReply& value) { FReplyUnknownCommand->Assign(value); }

 private:
  std::string FUserHostDelimiter = "#";
  std::unique_ptr<TPxReplyPOP3> FGreeting;
  std::unique_ptr<TPxReplyPOP3> FReplyUnknownCommand;
};

}  // namespace Praxo
