/*
 * Loads and saves messages in either form, handing the dot-transparent one straight to the
 * message's own methods. For the raw form a message client runs over a stream handler, whose line
 * escaping on load and unescaping on save bridge the client's dot-stuffed form and the plain text.
 * The file methods only open the file and pass it on to the stream methods.
 */
#include "Protocols/message/PxMessageHelper.h"

#include <memory>

#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxIOHandlerStreamMsg.h"
#include "Protocols/message/PxMessageClient.h"
#include "Protocols/message/PxResourceStringsMessage.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxSysUtils.h"
#include "system/PxStream.h"

namespace Praxo {

void TPxMessageHelper::LoadFromStream(TPxMessage& message, TStream& stream, bool headersOnly,
                                      bool usesDotTransparency) {
  if (usesDotTransparency) {
    message.LoadFromStream(stream, headersOnly);
    return;
  }
  message.Clear();
  TPxIOHandlerStreamMsg handler(&stream);
  handler.SetEscapeLines(true);
  TPxMessageClient client;
  client.SetIOHandler(&handler);
  // Declared last, so it runs first on leaving, also after an exception: the client lets go of the
  // handler before either is destroyed.
  TPxScopeGuard release([&client] { client.SetIOHandler(static_cast<TPxIOHandler*>(nullptr)); });
  handler.Open();
  client.ProcessMessage(message, headersOnly);
}

void TPxMessageHelper::LoadFromFile(TPxMessage& message, std::string_view fileName,
                                    bool headersOnly, bool usesDotTransparency) {
  if (usesDotTransparency) {
    message.LoadFromFile(fileName, headersOnly);
    return;
  }
  std::unique_ptr<TPxReadFileExclusiveStream> file;
  try {
    // Only the opening is inside the try, so errors met while reading the message keep their own
    // type.
    file = std::make_unique<TPxReadFileExclusiveStream>(fileName);
  } catch (const Exception&) {
    PraxoRaiseOuterException<EPxMessageCannotLoad>(PraxoFormat(
        LoadResString(PxResourceStringsMessage::RSMessageCannotLoad), {fileName}));
  }
  LoadFromStream(message, *file, headersOnly, false);
}

void TPxMessageHelper::SaveToStream(TPxMessage& message, TStream& stream, bool headersOnly,
                                    bool usesDotTransparency) {
  if (usesDotTransparency) {
    message.SaveToStream(stream, headersOnly);
    return;
  }
  TPxIOHandlerStreamMsg handler(nullptr, &stream);
  handler.SetUnescapeLines(true);
  TPxMessageClient client;
  client.SetIOHandler(&handler);
  TPxScopeGuard release([&client] { client.SetIOHandler(static_cast<TPxIOHandler*>(nullptr)); });
  handler.Open();
  // Lines collect in memory and reach the stream in large writes.
  handler.WriteBufferOpen(65536);
  client.SendMsg(message, headersOnly);
  // Writes out what is still collected; without it the tail of the message could stay in memory.
  handler.WriteBufferClose();
}

void TPxMessageHelper::SaveToFile(TPxMessage& message, std::string_view fileName,
                                  bool headersOnly, bool usesDotTransparency) {
  if (usesDotTransparency) {
    message.SaveToFile(fileName, headersOnly);
    return;
  }
  TPxFileCreateStream file(fileName);
  // Marks this as a file save for the message while it is written; the guard resets the flag even
  // if saving throws.
  message.SetSavingToFile(true);
  TPxScopeGuard clear([&message] { message.SetSavingToFile(false); });
  SaveToStream(message, file, headersOnly, false);
}

}  // namespace Praxo
