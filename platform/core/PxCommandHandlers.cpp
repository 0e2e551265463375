/*
 * Turns one received line into a handler call and its answer. HandleCommand lets the before hook
 * edit the line, then offers it to each enabled entry in table order until one's Check takes it.
 * Check matches the word, builds a TPxCommand that lives only for that call, runs DoCommand, and
 * then writes the reply, the response block and, if asked, closes the connection. An entry and its
 * reply templates are shared by all the lines it handles, so what changes per line is kept in the
 * TPxCommand.
 */
#include "core/PxCommandHandlers.h"

#include "core/PxContext.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"
#include "rtl/PxConvert.h"
#include "system/PxException.h"

namespace Praxo {

// The lines are joined first so that the reply reaches the handler in a single Write.
void PxWriteReply(TPxContext* context, TPxReply& reply) {
  const TStrings& lines = reply.FormattedReply();
  if (lines.Count() == 0) return;
  std::string wire;
  for (int i = 0; i < lines.Count(); ++i) {
    // A CR or LF inside a reply line (from a message text, say) must not start a wire line of
    // its own, which the peer would read as a reply the server never gave.
    for (char c : lines[i]) wire += (c == '\r' || c == '\n') ? ' ' : c;
    wire += "\r\n";
  }
  context->Connection()->IOHandler()->Write(wire);
}

namespace {

// Writes the response block: each line dot-stuffed (a line holding line breaks as the lines it
// holds, so that no text inside it can end the block early), then the "." line.
void WriteResponse(TPxIOHandler* io, const TStrings& response) {
  io->WriteRFCStrings(response, true);
}

}  // namespace

// TPxCommand

TPxCommand::TPxCommand(TPxCommandHandler* handler, TPxContext* context,
                       std::unique_ptr<TPxReply> reply)
    : FHandler(handler), FContext(context), FReply(std::move(reply)) {}

TPxCommand::~TPxCommand() = default;

// The flag drops before the write, so a handler that replies early leaves Check only the response
// block to send. Check uses this same method for the automatic reply.
void TPxCommand::SendReply() {
  FPerformReply = false;
  PxWriteReply(FContext, *FReply);
}

// TPxCommandHandler

TPxCommandHandler::TPxCommandHandler(TPxCommandHandlers* collection)
    : FCollection(collection),
      FParseParams(collection == nullptr || collection->ParseParamsDefault()),
      FNormalReply(collection != nullptr ? collection->MakeReply() : std::make_unique<TPxReply>()),
      FExceptionReply(collection != nullptr ? collection->MakeReply()
                                            : std::make_unique<TPxReply>()) {}

TPxCommandHandler::~TPxCommandHandler() = default;

// With the word "LIST" and a space as delimiter, "list a b" gives "a b" and "LIST" gives an empty
// text, while "LISTEN" is refused because 'E' is not the delimiter. Only one delimiter is dropped,
// so further ones stay at the front of unparsed. On false, unparsed is left as it was.
bool TPxCommandHandler::Matches(std::string_view line, std::string& unparsed) const {
  // An entry without a word matches nothing (a table may end in such a placeholder).
  if (FCommand.empty() || !StartsText(line, FCommand)) return false;
  if (line.size() == FCommand.size()) {
    unparsed.clear();
    return true;
  }
  if (line[FCommand.size()] != FCmdDelimiter) return false;
  unparsed.assign(line.substr(FCommand.size() + 1));
  return true;
}

bool TPxCommandHandler::Check(const std::string& line, TPxContext* context) {
  std::string unparsed;
  if (!Matches(line, unparsed)) return false;

  TPxCommand command(
      this, context,
      FCollection != nullptr ? FCollection->MakeReply() : std::make_unique<TPxReply>());
  command.FRawLine = line;
  command.FUnparsedParams = unparsed;
  if (FParseParams) DoParseParams(unparsed, command.FParams);
  // The handler edits this command's own reply, so the entry's normal reply stays intact for the
  // next line.
  command.Reply().Assign(*FNormalReply);
  command.FDisconnect = FDisconnect;
  bool performReplies = FCollection == nullptr || FCollection->PerformReplies();

  try {
    DoCommand(command);
  } catch (const std::exception& error) {
    // Leaves before any reply, disconnect or after hook; the caller's read loop has to deal with
    // it.
    if (PxEndsConnection(error)) throw;
    // The exception's message answers the command with the exception reply's code, also when
    // the handler had already sent a reply of its own; a half-built response is dropped.
    command.Response().Clear();
    command.SetSendEmptyResponse(false);
    const TPxReply* fallback = FCollection != nullptr ? FCollection->ExceptionReply() : nullptr;
    // The entry's own code wins over the collection's. With neither set, nothing is sent, not even
    // the normal reply, which would report success for a failed command.
    std::string code = FExceptionReply->Code();
    if (code.empty() && fallback != nullptr) code = fallback->Code();
    if (!code.empty()) {
      std::string text = error.what();
      if (text.empty() && fallback != nullptr) text = fallback->Text().Text();
      command.Reply().SetReply(code, text);
      command.SetPerformReply(true);
    } else {
      command.SetPerformReply(false);
    }
    if (FCollection != nullptr) FCollection->DoOnCommandHandlersException(error.what(), context);
  }

  // With replies off, response lines are dropped too, but the hooks and the disconnect below still
  // apply.
  if (performReplies) {
    bool hasResponse = command.Response().Count() > 0 || command.SendEmptyResponse();
    TPxIOHandler* io = context->Connection()->IOHandler();
    // The reply and its response leave together (one write) unless the caller buffers already.
    bool buffer = hasResponse && !io->WriteBufferingActive();
    // Only buffering opened here is closed or cancelled here; a caller's own is left to the
    // caller.
    if (buffer) io->WriteBufferOpen();
    try {
      if (command.PerformReply()) command.SendReply();
      if (hasResponse) WriteResponse(io, command.Response());
    } catch (...) {
      if (buffer) io->WriteBufferCancel();
      throw;
    }
    if (buffer) io->WriteBufferClose();
  }
  // Comes after the buffer is closed, so the answer is written before the connection ends.
  if (command.Disconnect()) context->Connection()->Disconnect();
  return true;
}

void TPxCommandHandler::DoCommand(TPxCommand& command) {
  if (OnCommand) OnCommand(command);
}

// Splitting "a  b" at spaces finds "a", then an empty piece between the two spaces, which is
// skipped, then "b". Quotes have no special meaning.
void TPxCommandHandler::DoParseParams(const std::string& unparsed, TStrings& params) {
  params.Clear();
  std::size_t start = 0;
  while (start < unparsed.size()) {
    std::size_t end = unparsed.find(FParamDelimiter, start);
    if (end == std::string::npos) end = unparsed.size();
    if (end > start) params.Add(unparsed.substr(start, end - start));
    start = end + 1;
  }
}

// TPxCommandHandlers

TPxCommandHandlers::TPxCommandHandlers(TPxReplyFactory replyClass,
                                       TPxCommandHandlerClass handlerClass,
                                       const TPxReply* exceptionReply)
    : FReplyClass(std::move(replyClass)),
      FHandlerClass(std::move(handlerClass)),
      FExceptionReply(exceptionReply) {}

TPxCommandHandlers::~TPxCommandHandlers() = default;

std::unique_ptr<TPxReply> TPxCommandHandlers::MakeReply() const {
  return FReplyClass ? FReplyClass() : std::make_unique<TPxReply>();
}

TPxCommandHandler& TPxCommandHandlers::Add() {
  // The new entry reads ParseParamsDefault and makes its replies from this collection while it is
  // constructed, so a default changed later does not reach it.
  FItems.push_back(FHandlerClass ? FHandlerClass(this) : std::make_unique<TPxCommandHandler>(this));
  return *FItems.back();
}

TPxCommandHandler& TPxCommandHandlers::Add(std::string command,
                                           std::function<void(TPxCommand&)> onCommand) {
  TPxCommandHandler& handler = Add();
  handler.SetCommand(std::move(command));
  handler.OnCommand = std::move(onCommand);
  return handler;
}

TPxCommandHandler* TPxCommandHandlers::Find(std::string_view command) const {
  for (const auto& item : FItems) {
    // Equal length turns the prefix test into a whole-word comparison. Disabled entries are found
    // as well.
    if (item->Command().size() == command.size() && StartsText(item->Command(), command)) {
      return item.get();
    }
  }
  return nullptr;
}

bool TPxCommandHandlers::HandleCommand(TPxContext* context, std::string& line) {
  DoBeforeCommandHandler(line, context);
  bool taken = false;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    TPxCommandHandler& handler = *FItems[i];
    // A disabled entry is passed over, so a later one with the same word can take the line.
    if (handler.Enabled() && handler.Check(line, context)) {
      taken = true;
      break;
    }
  }
  // Runs even when no entry took the line, but not when Check throws.
  DoAfterCommandHandler(context);
  return taken;
}

void TPxCommandHandlers::DoBeforeCommandHandler(std::string& line, TPxContext* context) {
  if (OnBeforeCommandHandler) OnBeforeCommandHandler(*this, line, context);
}

void TPxCommandHandlers::DoAfterCommandHandler(TPxContext* context) {
  if (OnAfterCommandHandler) OnAfterCommandHandler(*this, context);
}

void TPxCommandHandlers::DoOnCommandHandlersException(const std::string& text,
                                                      TPxContext* context) {
  if (OnCommandHandlersException) OnCommandHandlersException(text, context);
}

}  // namespace Praxo
