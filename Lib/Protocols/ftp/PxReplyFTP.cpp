/*
 * Turns FTP reply lines into a code with text and back, and reads whole replies from a control
 * connection. ReadReply collects raw lines, asks IsEndReply where the reply stops and hands them
 * all to SetFormattedReply, which fills the code, FText and FReplyFormat that GetFormattedReply
 * later writes out. CheckResponse is a separate step for a reply already read: it works on the
 * numeric code and on the connection's last command result.
 */
#include "Protocols/ftp/PxReplyFTP.h"

#include <algorithm>
#include <climits>

#include "core/PxExceptionCore.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimLeftBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// The text of a line after its code and one separator character.
std::string_view AfterCode(std::string_view line, std::size_t codeLength) {
  return line.size() > codeLength + 1 ? line.substr(codeLength + 1) : std::string_view();
}

}  // namespace

TPxReplyFTP::TPxReplyFTP(TPxReplies* collection, const TPxReplies* replyTexts)
    : TPxReplyRFC(collection, replyTexts) {}

void TPxReplyFTP::Clear() { TPxReplyRFC::Clear(); }

void TPxReplyFTP::Assign(const TPxReply& source) {
  if (&source == this) return;
  TPxReplyRFC::Assign(source);
  if (const auto* ftp = dynamic_cast<const TPxReplyFTP*>(&source)) FReplyFormat = ftp->FReplyFormat;
}

bool TPxReplyFTP::IsEndMarker(std::string_view line) const {
  return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
         (line.size() == 3 || line[3] == ' ');
}

bool TPxReplyFTP::IsEndReply(std::string_view replyCode, std::string_view line) const {
  return IsEndMarker(line) && SameText(line.substr(0, 3), replyCode);
}

void TPxReplyFTP::SetFormattedReply(const TStrings& lines) {
  Clear();
  if (lines.Count() == 0) return;
  std::string_view first = lines[0];
  std::string code = PraxoTrim(first.substr(0, 4));
  if (code.size() == 4 && code[3] == '-') code.resize(3);
  SetCode(code);
  FText.Add(AfterCode(first, code.size()));
  FReplyFormat = TPxReplyRFCFormat::rfNormal;
  for (int i = 1; i < lines.Count(); ++i) {
    std::string_view line = lines[i];
    // Any line starts with an empty string, so without the first test a reply with no code would
    // lose the first character of each later line.
    if (!code.empty() && TextStartsWith(line, code)) {
      FText.Add(AfterCode(line, code.size()));
    } else {
      // With "230-Hello", " more" and "230 Done" the texts become "Hello", "more" and "Done", and
      // the one blank-led line marks the whole reply as indented.
      if (!line.empty() && line[0] == ' ') FReplyFormat = TPxReplyRFCFormat::rfIndentMidLines;
      FText.Add(TrimLeftBlanks(line));
    }
  }
}

void TPxReplyFTP::GetFormattedReply(TStrings& lines) const {
  if (NumericCode() == 0) {
    lines.AddStrings(FText);
    return;
  }
  // The code as it stands ("023" keeps its zero), so that the last line ends a reply of it.
  const std::string& digits = FCode;
  const int n = FText.Count();
  if (n == 0) {
    lines.Add(digits + " ");
    return;
  }
  for (int i = 0; i < n; ++i) {
    // The last line is tested before the first, so a one-line reply comes out as "220 Hello" and
    // not as "220-Hello", which would announce more lines.
    if (i == n - 1)
      lines.Add(digits + " " + FText[i]);
    else if (i == 0 || FReplyFormat == TPxReplyRFCFormat::rfNormal)
      lines.Add(digits + "-" + FText[i]);
    else
      lines.Add(" " + FText[i]);
  }
}

void TPxReplyFTP::RaiseReplyError() const {
  if (NumericCode() == 421) {
    std::string message;
    for (int i = 0; i < FText.Count(); ++i) message += FText[i] + "\r\n";
    throw EPxFTPServiceNotAvailable(421, message);
  }
  TPxReplyRFC::RaiseReplyError();
}

namespace PxReplyFTP {

int ReadReply(TPxIOHandler& handler, TPxReplyFTP& reply, IPxTextEncoding encoding) {
  if (!handler.Connected())
    throw EPxNotConnected(LoadResString(PxResourceStringsCore::RSNotConnected));
  const int maxLines =
      handler.MaxCapturedLines() > 0 ? handler.MaxCapturedLines() : PxDefaultMaxReplyLines;
  TStrings lines;
  std::string line = handler.ReadLnWait(INT_MAX, encoding);
  lines.Add(line);
  if (line.size() >= 4 && line[3] == '-') {
    const std::string code = line.substr(0, 3);
    do {
      // The check precedes the read, so at most maxLines lines are held: with a limit of 3, a
      // third line that does not end the reply raises on the next pass.
      if (lines.Count() >= maxLines)
        throw EPxMaxCaptureLineExceeded(
            LoadResString(PxResourceStringsCore::RSMaximumNumberOfCaptureLineExceeded));
      line = handler.ReadLnWait(INT_MAX, encoding);
      lines.Add(line);
    } while (!reply.IsEndReply(code, line));
  }
  // reply is filled only once all lines are in, so an exception while reading leaves its old
  // contents.
  reply.SetFormattedReply(lines);
  return reply.NumericCode();
}

int CheckResponse(TPxTCPConnection& connection, int response, const std::vector<int>& allowed) {
  if (response == 421) {
    if (std::find(allowed.begin(), allowed.end(), 421) != allowed.end()) return 421;
    // The raise leaves the function by exception, so closing and clearing must come first.
    connection.Disconnect(false);
    if (TPxIOHandler* handler = connection.IOHandler()) handler->InputBuffer().Clear();
    connection.LastCmdResult().RaiseReplyError();
  }
  // The class-qualified call bypasses virtual dispatch, so an override of CheckResponse that calls
  // this function is not entered again.
  connection.TPxTCPConnection::CheckResponse(response, allowed);  // the core check itself
  return response;
}

}  // namespace PxReplyFTP

}  // namespace Praxo
