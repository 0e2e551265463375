// The message client: the frame of the mail and news clients that writes a TPxMessage in the
// Internet message text form on its IO handler and reads one back into a message (header lines,
// then the body split into body lines and parts by the message decoders). The message component
// saves and loads files through a temporary client over a stream IO handler.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "rtl/PxStrings.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

class TPxMessage;
class TStream;
class TPxText;
class TPxAttachment;
class TPxMessageDecoder;

class TPxMessageClient : public TPxExplicitTLSClient {
 public:
  TPxMessageClient();
  ~TPxMessageClient() override;

  /// The line length WriteFoldedLine keeps to (79 at start).
  int MsgLineLength() const noexcept { return FMsgLineLength; }
  void SetMsgLineLength(int value) noexcept { FMsgLineLength = value; }
  /// What begins every continuation line WriteFoldedLine writes (a TAB at start).
  const std::string& MsgLineFold() const noexcept { return FMsgLineFold; }
  void SetMsgLineFold(std::string_view value) { FMsgLineFold = value; }

  // ---- sending
  /// Writes the message's header lines and the empty line that ends them, then, unless
  /// headersOnly, its body in transmission form (every line beginning with "." has it doubled).
  /// With the message's NoEncode its Headers and Body are written as they are. No "." line
  /// follows.
  void SendMsg(TPxMessage& message, bool headersOnly = false) { SendMsgImpl(message, headersOnly); }
  /// Generates the header and writes every line of LastGeneratedHeaders (no empty line after).
  void SendHeader(TPxMessage& message) { SendHeaderImpl(message); }
  /// Writes the body: an encoded single body, the plain form (with UUE or XXE attachments) or
  /// the MIME form with its parts and boundaries.
  void SendBody(TPxMessage& message) { SendBodyImpl(message); }
  /// Writes the line folded at MsgLineLength after a blank; every continuation line begins with
  /// MsgLineFold. A word longer than a line is cut where the line is full.
  void WriteFoldedLine(std::string_view line);

  // ---- receiving
  /// Reads one message from the IO handler: the header, then (when a blank line ended it and
  /// not headersOnly) the body up to the line ".".
  void ProcessMessage(TPxMessage& message, bool headersOnly = false);
  /// The same from a stored message in the stream (which is not freed).
  void ProcessMessage(TPxMessage& message, TStream& stream, bool headersOnly = false);
  /// The same from a stored message in the file.
  void ProcessMessage(TPxMessage& message, const std::string& fileName, bool headersOnly = false);
  void ProcessMessage(TPxMessage& message, const char* fileName, bool headersOnly = false) {
    ProcessMessage(message, std::string(fileName), headersOnly);
  }
  /// Reads header lines into the message's Headers up to a blank line or the end of the message
  /// (alternativeTerminator empty), or up to the line alternativeTerminator, then processes the
  /// headers. Returns the line that ended the header: empty for the blank line. A header block
  /// larger than the message's MaxHeaderSize raises EPxMessageException.
  std::string ReceiveHeader(TPxMessage& message, std::string_view alternativeTerminator = {}) {
    return ReceiveHeaderImpl(message, alternativeTerminator);
  }
  /// Reads the body up to the delimiter line into the message's Body and parts.
  void ReceiveBody(TPxMessage& message, std::string_view delimiter = ".") {
    ReceiveBodyImpl(message, delimiter);
  }

 protected:
  virtual void ReceiveBodyImpl(TPxMessage& message, std::string_view delimiter);
  virtual std::string ReceiveHeaderImpl(TPxMessage& message,
                                        std::string_view alternativeTerminator);
  virtual void SendBodyImpl(TPxMessage& message);
  virtual void SendHeaderImpl(TPxMessage& message);
  virtual void SendMsgImpl(TPxMessage& message, bool headersOnly);

  /// Writes the lines dot-stuffed, without a final "." line, in the encoding.
  void EncodeAndWriteText(const TStrings* lines, IPxTextEncoding encoding);

 private:
  // Writing.
  void WriteHeaderLines(const TStrings& lines);
  void WriteTextPart(TPxText& part, char headerEncoding, const std::string& charSet);
  /// Returns whether the part's data ends with the line break before the next boundary line.
  bool WriteAttachmentPart(TPxAttachment& part, char headerEncoding, const std::string& charSet);
  void WriteEncodedText(const TStrings& body, const std::string& charSet, bool base64);
  /// Returns whether the encoded data ended with a line break.
  bool WriteAttachmentData(TPxAttachment& part, std::string_view transfer);
  /// Whether lines written as data must get a leading "." doubled (not when the handler writes
  /// messages without dot-stuffing).
  bool DotStuffingNeeded() const;

  // Reading.
  std::unique_ptr<TPxMessageDecoder> ReceiveTextPart(TPxMessage& message,
                                                     std::unique_ptr<TPxMessageDecoder> decoder,
                                                     int outerParent, bool intoBody,
                                                     bool& vMsgEnd);
  std::unique_ptr<TPxMessageDecoder> ReceiveAttachment(TPxMessage& message,
                                                       std::unique_ptr<TPxMessageDecoder> decoder,
                                                       int outerParent, bool& vMsgEnd);

  int FMsgLineLength = 79;
  std::string FMsgLineFold = "\t";
};

}  // namespace Praxo
