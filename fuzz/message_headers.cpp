// A message's header block from a peer: read into the message's fields, then written again. Lines
// of the block (split at LF, a CR before it dropped) become the raw headers and the extra headers;
// whatever they hold, the generated block never holds a line break that is no fold nor a line of
// blanks, and a message made only of the fields read writes nothing but its own header lines.
#include <set>
#include <string>

#include "FuzzCommon.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxText.h"

using namespace Praxo;

namespace {

// The block as it goes on the wire, line by line (every entry ends in CR LF).
std::string Wire(const TStrings& lines) {
  std::string text;
  for (const auto& entry : lines.Entries()) text += entry.Str + "\r\n";
  return text;
}

// Every wire line is neither empty nor blanks only, and holds no CR, LF or NUL of its own.
void CheckLines(const std::string& wire, const std::set<std::string>* names) {
  bool first = true;
  for (std::size_t at = 0; at < wire.size();) {
    const std::size_t end = wire.find("\r\n", at);
    PraxoFuzz::Check(end != std::string::npos, "block does not end in CR LF", wire);
    const std::string line = wire.substr(at, end - at);
    at = end + 2;
    PraxoFuzz::Check(line.find_first_not_of(" \t") != std::string::npos, "empty header line", wire);
    for (char c : line)
      PraxoFuzz::Check(c != '\r' && c != '\n' && c != '\0', "bare line break in a header", line);
    if (!names) continue;
    if (line[0] == ' ' || line[0] == '\t') {
      PraxoFuzz::Check(!first, "block begins with a continuation line", wire);
    } else {
      // "Name: value", or "Name:" when the list folded right after the colon.
      const std::size_t colon = line.find(':');
      PraxoFuzz::Check(colon != std::string::npos && names->count(line.substr(0, colon)) == 1 &&
                           (colon + 1 == line.size() || line[colon + 1] == ' '),
                       "a header line the message did not make", line);
    }
    first = false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);
  TPxMessage read;
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    read.AddHeader(line);
    read.ExtraHeaders().Add(line);
  }
  read.ProcessHeaders();
  read.GenerateHeader();
  CheckLines(Wire(read.LastGeneratedHeaders()), nullptr);

  // The fields alone, in a message with two parts (MIME with a boundary).
  TPxMessage copy;
  copy.SetFromList(read.FromList());
  copy.SetRecipients(read.Recipients());
  copy.SetCCList(read.CCList());
  copy.SetBccList(read.BccList());
  copy.SetReplyTo(read.ReplyTo());
  copy.SetSender(read.Sender());
  copy.SetReceiptRecipient(read.ReceiptRecipient());
  copy.SetSubject(read.Subject());
  copy.SetOrganization(read.Organization());
  copy.SetReferences(read.References());
  copy.SetMsgId(read.MsgId());
  copy.SetInReplyTo(read.InReplyTo());
  copy.SetNewsGroups(read.NewsGroups());
  copy.SetContentType(read.ContentType());
  copy.SetCharSet(read.CharSet());
  copy.SetContentTransferEncoding(read.ContentTransferEncoding());
  copy.SetPriority(read.Priority());
  copy.SetDate(read.Date());
  copy.SetSavingToFile(true);
  TPxText::Create(copy.MessageParts());
  TPxText::Create(copy.MessageParts());
  copy.GenerateHeader();
  static const std::set<std::string> names = {"From",
                                              "Subject",
                                              "To",
                                              "Cc",
                                              "Bcc",
                                              "Newsgroups",
                                              "Content-Type",
                                              "MIME-Version",
                                              "Content-Transfer-Encoding",
                                              "Sender",
                                              "Reply-To",
                                              "Organization",
                                              "Disposition-Notification-To",
                                              "Return-Receipt-To",
                                              "References",
                                              "Date",
                                              "Priority",
                                              "X-Priority",
                                              "Importance",
                                              "Message-ID",
                                              "In-Reply-To"};
  CheckLines(Wire(copy.LastGeneratedHeaders()), &names);
  return 0;
}
