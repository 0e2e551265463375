// MIME parts in a message: the decoder that reads one part (its header block, then its body up
// to the next boundary line), the decoder that stands for a closing boundary, the decoder kind
// that recognises boundary lines and encoded message bodies, the base64 message encoder, and the
// generator of boundary strings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Protocols/message/PxMessageCoder.h"

namespace Praxo {

/// One MIME part. Its header block is read by ReadHeader, its body by ReadBody.
class TPxMessageDecoderMIME : public TPxMessageDecoder {
 public:
  /// A part that begins with its header block. MIMEBoundary becomes the top of the message's
  /// boundary stack; BodyEncoded is set when the message itself carries an encoded, non-multipart
  /// body (its content headers then stand in for a part header).
  explicit TPxMessageDecoderMIME(TPxMessage* owner = nullptr);
  /// As above, with a line already read that ReadBody processes first (the first line of an
  /// encoded message body).
  TPxMessageDecoderMIME(TPxMessage* owner, std::string_view firstLine);

  /// The body belongs to the message itself, whose content headers stand in for a part header.
  bool BodyEncoded = false;
  /// The boundary whose lines end this part.
  std::string MIMEBoundary;

  /// Reads the part's header lines into Headers ("name=value" each) up to the empty line; a
  /// multipart part pushes its boundary on the message's stack. Raises EPxMessageException when
  /// the header block grows beyond the message's MaxHeaderSize.
  void ReadHeader() override;
  /// Reads the body up to the next boundary line and writes it decoded into destStream. Returns
  /// the decoder of the next part for a delimiter line, nullptr for a closing line or the end of
  /// the message (which sets vMsgEnd).
  std::unique_ptr<TPxMessageDecoder> ReadBody(TStream* destStream, bool& vMsgEnd) override;

 protected:
  /// Sets Filename and PartType from the content type and disposition.
  void CheckAndSetType(std::string_view contentType, std::string_view disposition);

 private:
  std::optional<std::string> FFirstLine;
};

/// Stands for a closing boundary line: nothing to read.
class TPxMessageDecoderMIMEIgnore : public TPxMessageDecoder {
 public:
  using TPxMessageDecoder::TPxMessageDecoder;
  /// Sets PartType to mcptIgnore.
  void ReadHeader() override;
  /// Reads nothing, clears vMsgEnd, returns nullptr.
  std::unique_ptr<TPxMessageDecoder> ReadBody(TStream* destStream, bool& vMsgEnd) override;
};

class TPxMessageDecoderInfoMIME : public TPxMessageDecoderInfo {
 public:
  /// With a boundary on the message's stack: "--" + boundary (any case) starts a part, the closing
  /// line "--" + boundary + "--" pops the stack and gives the ignore decoder. Otherwise a
  /// message with a base64 or quoted-printable body (not multipart) gets a decoder that takes the
  /// line as its first body line.
  std::unique_ptr<TPxMessageDecoder> CheckForStart(TPxMessage* sender,
                                                   std::string_view line) override;
};

/// Base64 in lines of 76 characters (57 bytes), each ended by CR LF.
class TPxMessageEncoderMIME : public TPxMessageEncoder {
 public:
  using TPxMessageEncoder::Encode;
  /// Encodes the whole source (rewound first).
  void Encode(TStream* src, TStream* dest) override;
};

class TPxMessageEncoderInfoMIME : public TPxMessageEncoderInfo {
 public:
  TPxMessageEncoderInfoMIME();
  /// A message without ContentType gets the multipart type its parts call for (as counted by
  /// the last CountParts): related when a part has a Content-ID, else mixed with attachments,
  /// else alternative with text parts; nothing without parts.
  void InitializeHeaders(TPxMessage& message) override;
};

class TPxMIMEBoundaryStrings {
 public:
  /// 34 characters from 0-9, A-Z and a-z with "=_" at a random position (1 to 33, 1-based).
  static std::string GenerateBoundary();
  /// One character from 0-9, A-Z and a-z, from the system's cryptographic source.
  static char GenerateRandomChar();
};

namespace PxMessageCoderMIME {

/// The attachment file name of a part: the disposition's "filename" parameter, else the content
/// type's "name" parameter, decoded (RFC 2047) and made safe by RemoveInvalidCharsFromFilename.
std::string GetAttachmentFilename(std::string_view contentType, std::string_view disposition);
/// The name made safe to use as a file name (see PxMessageCoder::SanitizeFilename).
std::string RemoveInvalidCharsFromFilename(std::string_view name);

}  // namespace PxMessageCoderMIME

}  // namespace Praxo
