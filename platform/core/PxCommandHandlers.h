// Command tables: command words bound to handlers, the command object a handler works on, and
// the reply rules of the command server and client.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/PxReply.h"
#include "rtl/PxStrings.h"

namespace Praxo {

class TPxCommandHandler;
class TPxCommandHandlers;
class TPxContext;

/// Makes a reply of the owner's reply class (a server's or client's GetReplyClass).
using TPxReplyFactory = std::function<std::unique_ptr<TPxReply>()>;

/// One received command being handled: the line, its parameters, the reply (which starts as the
/// handler's normal reply) and the response lines written after the reply as a dot-terminated
/// block.
class TPxCommand {
 public:
  TPxCommand(TPxCommandHandler* handler, TPxContext* context, std::unique_ptr<TPxReply> reply);
  ~TPxCommand();
  TPxCommand(const TPxCommand&) = delete;
  TPxCommand& operator=(const TPxCommand&) = delete;

  TPxCommandHandler* CommandHandler() const { return FHandler; }
  TPxContext* Context() const { return FContext; }
  const std::string& RawLine() const { return FRawLine; }
  const std::string& UnparsedParams() const { return FUnparsedParams; }
  TStringList& Params() { return FParams; }
  TPxReply& Reply() { return *FReply; }
  TStringList& Response() { return FResponse; }

  /// Write the response block even when it holds no line (an empty list then is just ".").
  bool SendEmptyResponse() const { return FSendEmptyResponse; }
  void SetSendEmptyResponse(bool value) { FSendEmptyResponse = value; }
  /// Whether the reply still goes out after the handler; false once a reply was sent or the
  /// handler suppressed it.
  bool PerformReply() const { return FPerformReply; }
  void SetPerformReply(bool value) { FPerformReply = value; }
  /// Close the connection after the command.
  bool Disconnect() const { return FDisconnect; }
  void SetDisconnect(bool value) { FDisconnect = value; }

  /// Sends the reply now (a reply whose formatted form is empty writes nothing); the automatic
  /// reply after the handler is then not sent.
  void SendReply();

 private:
  friend class TPxCommandHandler;
  TPxCommandHandler* FHandler;
  TPxContext* FContext;
  std::string FRawLine;
  std::string FUnparsedParams;
  TStringList FParams;
  std::unique_ptr<TPxReply> FReply;
  TStringList FResponse;
  bool FSendEmptyResponse = false;
  bool FPerformReply = true;
  bool FDisconnect = false;
};

/// A table entry: a command word (matched without regard to case, followed by the command
/// delimiter or the end of the line; a word of several words matches as a whole) and what to do.
class TPxCommandHandler {
 public:
  explicit TPxCommandHandler(TPxCommandHandlers* collection);
  virtual ~TPxCommandHandler();
  TPxCommandHandler(const TPxCommandHandler&) = delete;
  TPxCommandHandler& operator=(const TPxCommandHandler&) = delete;

  TPxCommandHandlers* Collection() const { return FCollection; }
  const std::string& Command() const { return FCommand; }
  void SetCommand(std::string value) { FCommand = std::move(value); }
  char CmdDelimiter() const { return FCmdDelimiter; }
  void SetCmdDelimiter(char value) { FCmdDelimiter = value; }
  char ParamDelimiter() const { return FParamDelimiter; }
  void SetParamDelimiter(char value) { FParamDelimiter = value; }
  bool ParseParams() const { return FParseParams; }
  void SetParseParams(bool value) { FParseParams = value; }
  bool Disconnect() const { return FDisconnect; }
  void SetDisconnect(bool value) { FDisconnect = value; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }

  /// Sent after OnCommand unless a reply went out; an empty code sends nothing.
  TPxReply& NormalReply() { return *FNormalReply; }
  /// Its code answers an exception of the handler, with the exception's message as text; an
  /// empty code leaves it to the collection's exception reply.
  TPxReply& ExceptionReply() { return *FExceptionReply; }
  /// Help: the text shown for HELP with this word, the mark shown after the word in the list,
  /// and whether the word is listed.
  TStringList& Description() { return FDescription; }
  const std::string& HelpSuperScript() const { return FHelpSuperScript; }
  void SetHelpSuperScript(std::string value) { FHelpSuperScript = std::move(value); }
  bool HelpVisible() const { return FHelpVisible; }
  void SetHelpVisible(bool value) { FHelpVisible = value; }

  std::function<void(TPxCommand& command)> OnCommand;

  /// Whether the line is this handler's command; gives the parameter text after the word.
  bool Matches(std::string_view line, std::string& unparsed) const;
  /// Handles the line when it is this handler's command (reply, response, disconnect); false
  /// when the line is not for this handler.
  virtual bool Check(const std::string& line, TPxContext* context);

 protected:
  virtual void DoCommand(TPxCommand& command);
  /// Splits the parameter text into words at the parameter delimiter (runs count as one).
  virtual void DoParseParams(const std::string& unparsed, TStrings& params);

 private:
  TPxCommandHandlers* FCollection;
  std::string FCommand;
  char FCmdDelimiter = ' ';
  char FParamDelimiter = ' ';
  bool FParseParams;
  bool FDisconnect = false;
  bool FEnabled = true;
  std::unique_ptr<TPxReply> FNormalReply;
  std::unique_ptr<TPxReply> FExceptionReply;
  TStringList FDescription;
  std::string FHelpSuperScript;
  bool FHelpVisible = true;
};

/// Makes the handlers of a collection (a client's or server's GetCmdHandlerClass).
using TPxCommandHandlerClass =
    std::function<std::unique_ptr<TPxCommandHandler>(TPxCommandHandlers*)>;

/// The command table. Dispatch asks the handlers in table order and the first that takes the
/// line handles it, so a two-word entry must stand before its one-word prefix.
class TPxCommandHandlers {
 public:
  /// replyClass makes the replies of the handlers and commands; exceptionReply (borrowed, may be
  /// nullptr) answers an exception of a handler whose own exception reply has no code.
  explicit TPxCommandHandlers(TPxReplyFactory replyClass = nullptr,
                              TPxCommandHandlerClass handlerClass = nullptr,
                              const TPxReply* exceptionReply = nullptr);
  virtual ~TPxCommandHandlers();
  TPxCommandHandlers(const TPxCommandHandlers&) = delete;
  TPxCommandHandlers& operator=(const TPxCommandHandlers&) = delete;

  /// A new handler of the collection's handler class at the end of the table.
  TPxCommandHandler& Add();
  /// A new handler for the word with its event, at the end of the table.
  TPxCommandHandler& Add(std::string command, std::function<void(TPxCommand&)> onCommand = nullptr);
  int Count() const { return static_cast<int>(FItems.size()); }
  TPxCommandHandler& operator[](int index) const {
    return *FItems[static_cast<std::size_t>(index)];
  }
  /// The first handler whose word equals the text without regard to case, or nullptr.
  TPxCommandHandler* Find(std::string_view command) const;
  void Clear() { FItems.clear(); }

  /// New handlers parse their parameters unless this is off.
  bool ParseParamsDefault() const { return FParseParamsDefault; }
  void SetParseParamsDefault(bool value) { FParseParamsDefault = value; }
  /// Whether handlers send replies and responses at all (a command client sets it off).
  bool PerformReplies() const { return FPerformReplies; }
  void SetPerformReplies(bool value) { FPerformReplies = value; }
  const TPxReply* ExceptionReply() const { return FExceptionReply; }
  void SetExceptionReply(const TPxReply* value) { FExceptionReply = value; }

  /// Runs before a line is dispatched and may change it.
  std::function<void(TPxCommandHandlers& sender, std::string& line, TPxContext* context)>
      OnBeforeCommandHandler;
  /// Runs after each dispatched line.
  std::function<void(TPxCommandHandlers& sender, TPxContext* context)> OnAfterCommandHandler;
  /// A handler raised: the exception's text and the context.
  std::function<void(const std::string& text, TPxContext* context)> OnCommandHandlersException;

  /// Dispatches one line: the before hook, the first handler that takes it, the after hook.
  /// False when no handler took the line.
  virtual bool HandleCommand(TPxContext* context, std::string& line);

  std::unique_ptr<TPxReply> MakeReply() const;
  virtual void DoBeforeCommandHandler(std::string& line, TPxContext* context);
  virtual void DoAfterCommandHandler(TPxContext* context);
  virtual void DoOnCommandHandlersException(const std::string& text, TPxContext* context);

 private:
  TPxReplyFactory FReplyClass;
  TPxCommandHandlerClass FHandlerClass;
  const TPxReply* FExceptionReply;
  bool FParseParamsDefault = true;
  bool FPerformReplies = true;
  std::vector<std::unique_ptr<TPxCommandHandler>> FItems;
};

/// Writes a reply to the context's connection: its formatted lines, nothing when it has none.
void PxWriteReply(TPxContext* context, TPxReply& reply);

}  // namespace Praxo
