// FTP replies (RFC 959 section 4.2): a three-digit code and text on one line or on several, the
// two multi-line styles, the last line of a reply, and 421 (service not available) as its own
// exception. Shared by the FTP client and the FTP server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/PxIOHandler.h"
#include "core/PxReplyRFC.h"
#include "core/PxTCPConnection.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// How a multi-line reply is written: rfNormal gives every line but the last "code-text";
/// rfIndentMidLines gives the first line "code-text", the middle lines a blank and the text.
enum class TPxReplyRFCFormat { rfNormal, rfIndentMidLines };

/// Code 421: the server closes the control connection.
PX_DECLARE_EXCEPTION(EPxFTPServiceNotAvailable, EPxReplyRFCError);

class TPxReplyFTP : public TPxReplyRFC {
 public:
  explicit TPxReplyFTP(TPxReplies* collection = nullptr, const TPxReplies* replyTexts = nullptr);

  TPxReplyRFCFormat ReplyFormat() const { return FReplyFormat; }
  void SetReplyFormat(TPxReplyRFCFormat value) { FReplyFormat = value; }

  /// Code, text and style from wire lines: the code is the first four characters trimmed (a
  /// trailing '-' dropped); each line's text follows the code and one separator; a line that
  /// does not begin with the code is kept without its leading blanks, and one that begins with a
  /// blank marks the indented style.
  void SetFormattedReply(const TStrings& lines) override;
  /// Three digits followed by nothing or by a blank.
  bool IsEndMarker(std::string_view line) const override;
  /// IsEndMarker and the line's first three characters are the code.
  bool IsEndReply(std::string_view replyCode, std::string_view line) const;
  /// Code and text emptied; the style stays.
  void Clear() override;
  /// Copies the code, the style (from an FTP reply) and the text.
  void Assign(const TPxReply& source) override;
  /// 421 raises EPxFTPServiceNotAvailable (the text lines, each followed by CR LF); other codes
  /// EPxReplyRFCError.
  [[noreturn]] void RaiseReplyError() const override;

 protected:
  void GetFormattedReply(TStrings& lines) const override;

 private:
  TPxReplyRFCFormat FReplyFormat = TPxReplyRFCFormat::rfNormal;
};

/// A server's default reply texts by code, as FTP replies.
class TPxRepliesFTP : public TPxRepliesRFC {
 public:
  TPxRepliesFTP() : TPxRepliesRFC(PxReplyClass<TPxReplyFTP>()) {}
};

namespace PxReplyFTP {

/// Reads one whole reply off a control connection into reply: the first line (empty lines
/// skipped); when its fourth character is '-', further lines (empty ones skipped) up to the line
/// that ends a reply of that code, whatever the lines in between look like. A reply is bounded
/// in lines (the handler's MaxCapturedLines, else PxDefaultMaxReplyLines) and each line by the
/// handler's line length. Returns the numeric code. The FTP client's GetInternalResponse is this.
int ReadReply(TPxIOHandler& handler, TPxReplyFTP& reply, IPxTextEncoding encoding = nullptr);

/// The 421 rule of a client's response check: a 421 the caller lists returns 421; any other 421
/// (also with an empty list, which otherwise accepts every code) closes the connection without
/// sign-off, empties the input buffer and raises the reply's error. Other codes go to the core's
/// check. Returns the code.
int CheckResponse(TPxTCPConnection& connection, int response, const std::vector<int>& allowed);

}  // namespace PxReplyFTP

}  // namespace Praxo
