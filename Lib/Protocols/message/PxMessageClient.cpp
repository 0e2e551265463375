#include "Protocols/message/PxMessageClient.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "Protocols/message/PxAttachment.h"
#include "Protocols/message/PxAttachmentFile.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxHeaderGuard.h"
#include "Protocols/message/PxIOHandlerStreamMsg.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageCoder.h"
#include "Protocols/message/PxMessageCoderMIME.h"
#include "Protocols/message/PxMessageCoderUUE.h"
#include "Protocols/message/PxResourceStringsMessage.h"
#include "Protocols/message/PxText.h"
#include "Protocols/support/PxGlobalProtocols.h"
#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStream.h"
#include "core/PxResourceStringsCore.h"
#include "core/PxTCPStream.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "rtl/PxStreams.h"
#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"
#include "system/PxStream.h"

namespace Praxo {

namespace {

using PxGlobalProtocols::ExtractHeaderItem;
using PxGlobalProtocols::IsHeaderMediaType;
using PxResourceStringsMessage::RSMsgClientEncodingAttachment;
using PxResourceStringsMessage::RSMsgClientEncodingText;
using PxResourceStringsMessage::RSMsgClientInvalidEncoding;

constexpr std::string_view MultipartPreamble = "This is a multi-part message in MIME format";
constexpr std::string_view TextAttachmentStart = "------- Start of text attachment -------";
constexpr std::string_view TextAttachmentEnd = "------- End of text attachment -------";
/// The write buffer of the connection stream that takes encoder output.
constexpr int AttachmentWriteBuffer = 8192;

/// A work phase of the component for the scope.
class TWorkPhase {
 public:
  TWorkPhase(TPxComponent& component, TPxWorkMode mode) : FComponent(component), FMode(mode) {
    FComponent.BeginWork(FMode);
  }
  ~TWorkPhase() { FComponent.EndWork(FMode); }
  TWorkPhase(const TWorkPhase&) = delete;
  TWorkPhase& operator=(const TWorkPhase&) = delete;

 private:
  TPxComponent& FComponent;
  TPxWorkMode FMode;
};

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> names) {
  return PosInStrArray(value, names, false) >= 0;
}

bool IsUnencoded(std::string_view transferItem) {
  return IsOneOf(transferItem, {"7bit", "8bit", "binary"});
}

using PxHeaderGuard::PxGuardHeaderText;
using PxHeaderGuard::PxQuoteHeaderParam;

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

/// The bytes of a line read in the 8-bit encoding.
std::string EightBitBytes(const std::string& line) {
  const TPxBytes bytes = PraxoTextEncoding_8Bit()->GetBytes(line);
  return std::string(bytes.begin(), bytes.end());
}

/// A stream that passes what is written on to the connection stream, doubling a "." that
/// begins a line: encoder output (a UUE line for 14 bytes starts with ".") reaches the
/// connection in the transmission form that a reader undoes.
class TDotStuffingStream : public TStream {
 public:
  TDotStuffingStream(TStream& target, bool stuff) : FTarget(target), FStuff(stuff) {}

  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    const char* data = static_cast<const char*>(buffer);
    if (!FStuff) {
      FTarget.WriteBuffer(data, count);
      FLastWasLF = data[count - 1] == '\n';
      return count;
    }
    const char* end = data + count;
    const char* from = data;
    while (from < end) {
      if (FLastWasLF && *from == '.') FTarget.WriteBuffer(".", 1);
      const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
      const char* stop = lf ? static_cast<const char*>(lf) + 1 : end;
      FTarget.WriteBuffer(from, stop - from);
      FLastWasLF = lf != nullptr;
      from = stop;
    }
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    (void)offset;
    (void)origin;
    return 0;
  }
  std::int64_t Size() override { return -1; }
  /// Whether nothing was written yet or the last byte written was a LF.
  bool EndsWithLineBreak() const { return FLastWasLF; }

 private:
  TStream& FTarget;
  bool FStuff;
  bool FLastWasLF = true;
};

/// Body text in its declared charset, where bytes that are not valid in it are kept: each such
/// byte b is the code point U+DC00 + b (U+DC80-U+DCFF, a lone surrogate, which no valid text
/// holds, in its three-byte UTF-8 form) and is written back as that byte. A body whose bytes do
/// not fit its charset (8-bit text labelled us-ascii or unlabelled, bad UTF-8) thus goes out as
/// it came in. Charsets with shift states (ISO-2022, UTF-7, UTF-16) decode as they do.
class TKeptBytesEncoding final : public TPxTextEncoding {
 public:
  explicit TKeptBytesEncoding(IPxTextEncoding inner)
      : FInner(std::move(inner)), FShiftStates(HasShiftStates(*FInner)) {}

  TPxBytes GetBytes(std::string_view text) const override {
    std::size_t at = FindKeptByte(text, 0);
    if (at == std::string_view::npos) return FInner->GetBytes(text);
    TPxBytes out;
    out.reserve(text.size());
    std::size_t from = 0;
    while (at != std::string_view::npos) {
      if (at > from) Append(out, FInner->GetBytes(text.substr(from, at - from)));
      out.push_back(KeptByte(text, at));
      from = at + 3;
      at = FindKeptByte(text, from);
    }
    if (from < text.size()) Append(out, FInner->GetBytes(text.substr(from)));
    return out;
  }

  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    if (count == 0) return {};
    if (FInner == PraxoTextEncoding_8Bit()) return FInner->GetString(bytes, count);
    if (FInner->CodePage() == 65001) return KeptUTF8(bytes, count);
    if (FInner->CodePage() == 20127) return KeptASCII(bytes, count);
    std::string text = FInner->GetString(bytes, count);
    if (FShiftStates || RoundTrips(text, bytes, count)) return text;
    return FInner->IsSingleByte() ? KeptSingleBytes(bytes, count) : KeptMultiBytes(bytes, count);
  }

  std::size_t GetByteCount(std::string_view text) const override {
    return GetBytes(text).size();
  }
  bool IsSingleByte() const noexcept override { return FInner->IsSingleByte(); }
  int CodePage() const noexcept override { return FInner->CodePage(); }
  std::string Name() const override { return FInner->Name(); }

 private:
  static void Append(TPxBytes& out, const TPxBytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  static void PutKeptByte(std::string& out, std::uint8_t b) {
    const unsigned cp = 0xDC00u + b;
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
  /// The position of the next kept byte (ED B2 80 to ED B3 BF) at or after from.
  static std::size_t FindKeptByte(std::string_view text, std::size_t from) {
    while (from < text.size()) {
      const void* hit = std::memchr(text.data() + from, 0xED, text.size() - from);
      if (!hit) return std::string_view::npos;
      const std::size_t at = std::size_t(static_cast<const char*>(hit) - text.data());
      if (at + 2 < text.size()) {
        const auto second = static_cast<unsigned char>(text[at + 1]);
        const auto third = static_cast<unsigned char>(text[at + 2]);
        if ((second == 0xB2 || second == 0xB3) && (third & 0xC0) == 0x80) return at;
      }
      from = at + 1;
    }
    return std::string_view::npos;
  }
  static std::uint8_t KeptByte(std::string_view text, std::size_t at) {
    const unsigned cp = ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6) |
                        (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
    return std::uint8_t(cp & 0xFF);
  }
  /// UTF-8: the well-formed runs as they are (RFC 3629), every other byte kept.
  static std::string KeptUTF8(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count;) {
      const std::size_t valid = ValidUTF8PrefixLength(bytes + i, count - i);
      out.append(reinterpret_cast<const char*>(bytes + i), valid);
      i += valid;
      if (i < count) PutKeptByte(out, bytes[i++]);
    }
    return out;
  }
  /// US-ASCII: the bytes below 0x80 as they are, every other byte kept.
  static std::string KeptASCII(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count;) {
      const std::size_t ascii = AsciiPrefixLength(bytes + i, count - i);
      out.append(reinterpret_cast<const char*>(bytes + i), ascii);
      i += ascii;
      if (i < count) PutKeptByte(out, bytes[i++]);
    }
    return out;
  }
  static bool HasShiftStates(const TPxTextEncoding& encoding) {
    const std::string name = UpperCase(encoding.Name());
    const int cp = encoding.CodePage();
    return cp == 1200 || cp == 1201 || cp == 65000 || name.find("2022") != std::string::npos ||
           name.find("UTF-7") != std::string::npos || name.find("UTF-16") != std::string::npos ||
           name.find("UTF-32") != std::string::npos || name.find("HZ") != std::string::npos;
  }
  bool RoundTrips(std::string_view text, const std::uint8_t* bytes, std::size_t count) const {
    const TPxBytes back = FInner->GetBytes(text);
    return back.size() == count && std::memcmp(back.data(), bytes, count) == 0;
  }
  /// A single-byte set: each byte decodes alone; one that does not come back is kept.
  std::string KeptSingleBytes(const std::uint8_t* bytes, std::size_t count) const {
    std::array<std::string, 256> chars;
    std::array<bool, 256> known{};
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t b = bytes[i];
      if (!known[b]) {
        known[b] = true;
        chars[b] = FInner->GetString(&b, 1);
        if (!RoundTrips(chars[b], &b, 1)) chars[b].clear();
      }
      if (chars[b].empty())
        PutKeptByte(out, b);
      else
        out += chars[b];
    }
    return out;
  }
  /// A multi-byte set: the shortest run of up to four bytes that decodes and comes back is a
  /// character; a byte that starts none is kept.
  std::string KeptMultiBytes(const std::uint8_t* bytes, std::size_t count) const {
    std::string out;
    out.reserve(count);
    std::size_t i = 0;
    while (i < count) {
      bool taken = false;
      for (std::size_t length = 1; length <= 4 && i + length <= count; ++length) {
        std::string text = FInner->GetString(bytes + i, length);
        if (text.find("\xEF\xBF\xBD") == std::string::npos && RoundTrips(text, bytes + i, length)) {
          out += text;
          i += length;
          taken = true;
          break;
        }
      }
      if (!taken) PutKeptByte(out, bytes[i++]);
    }
    return out;
  }

  IPxTextEncoding FInner;
  bool FShiftStates;
};

/// The encoding of a body's charset that keeps the bytes the charset does not hold.
IPxTextEncoding KeptBytesEncoding(std::string_view charSet) {
  return std::make_shared<TKeptBytesEncoding>(PxGlobalProtocols::CharsetToEncoding(charSet));
}

/// Body lines in their charset, each leading "." doubled, the bytes the charset does not hold
/// kept.
void WriteBodyLines(TPxIOHandler& io, const TStrings& lines, std::string_view charSet) {
  io.WriteRFCStrings(lines, false, KeptBytesEncoding(charSet));
}

/// For each part of the collection, whether a part after it names it as its parent.
std::vector<bool> PartsWithChildren(TPxMessageParts& parts) {
  std::vector<bool> has(std::size_t(parts.Count()), false);
  for (int i = 0; i < parts.Count(); ++i) {
    const int parent = parts.Items(i)->ParentPart();
    if (parent >= 0 && parent < i) has[std::size_t(parent)] = true;
  }
  return has;
}

/// The header values of a received part: the decoder's "name=value" lines, or for the body of a
/// single-part message the message's own header lines.
class TPartHeaderSource {
 public:
  TPartHeaderSource(TPxMessage& message, TPxMessageDecoder& decoder, bool fromMessage)
      : FMessage(message), FDecoder(decoder), FFromMessage(fromMessage) {}
  std::string Value(std::string_view name) const {
    return FFromMessage ? FMessage.Headers().Values(name) : FDecoder.Headers().Values(name);
  }

 private:
  TPxMessage& FMessage;
  TPxMessageDecoder& FDecoder;
  bool FFromMessage;
};

/// Fills the content properties of a received part from its header values (the content type
/// already resolved), and links it to its parent.
void SetReceivedPartHeaders(TPxMessagePart& part, TPxMessage& message, TPxMessageDecoder& decoder,
                            const TPartHeaderSource& source, const std::string& contentType,
                            const std::string& transfer, int outerParent, int parent) {
  part.SetContentType(part.ResolveContentType(contentType));
  part.SetCharSet(TPxMessagePart::GetCharSet(contentType));
  part.SetContentTransfer(transfer);
  part.SetContentID(source.Value("Content-ID"));
  part.SetContentLocation(source.Value("Content-Location"));
  part.SetContentDescription(source.Value("Content-Description"));
  part.SetContentDisposition(source.Value("Content-Disposition"));
  if (!message.IsMsgSinglePartMime()) {
    TStrings& headers = decoder.Headers();
    for (int i = 0; i < headers.Count(); ++i) {
      const std::string name = headers.Names(i);
      const std::string value = headers.ValueFromIndex(i);
      if (!value.empty() && part.Headers().IndexOfName(name) < 0)
        part.ExtraHeaders().AddValue(name, value);
    }
  }
  part.SetFileName(decoder.Filename());
  if (IsHeaderMediaType(contentType, "multipart")) {
    part.SetParentPart(outerParent);
    if (!IsUnencoded(ExtractHeaderItem(part.ContentTransfer()))) part.SetContentTransfer("");
  } else {
    part.SetParentPart(parent);
  }
}

}  // namespace

TPxMessageClient::TPxMessageClient() = default;
TPxMessageClient::~TPxMessageClient() = default;

// ---- sending -----------------------------------------------------------------------------------

bool TPxMessageClient::DotStuffingNeeded() const {
  const auto* stored = dynamic_cast<const TPxIOHandlerStreamMsg*>(IOHandler());
  return !(stored && stored->UnescapeLines());
}

void TPxMessageClient::EncodeAndWriteText(const TStrings* lines, IPxTextEncoding encoding) {
  PX_ASSERT(lines != nullptr && IOHandler() != nullptr);
  IOHandler()->WriteRFCStrings(*lines, false, std::move(encoding));
}

// Header lines go through the dot-stuffing writer like body lines: a line of them that begins
// with "." (an extra header, a continuation) would otherwise end the message for the reader.
void TPxMessageClient::WriteHeaderLines(const TStrings& lines) {
  IOHandler()->WriteRFCStrings(lines, false);
}

void TPxMessageClient::SendMsgImpl(TPxMessage& message, bool headersOnly) {
  TWorkPhase work(*this, TPxWorkMode::wmWrite);
  if (message.NoEncode()) {
    WriteHeaderLines(message.Headers());
    IOHandler()->WriteLn();
    if (!headersOnly) IOHandler()->WriteRFCStrings(message.Body(), false);
    return;
  }
  SendHeader(message);
  if (headersOnly)
    IOHandler()->WriteLn();
  else
    SendBody(message);
}

void TPxMessageClient::SendHeaderImpl(TPxMessage& message) {
  message.GenerateHeader();
  WriteHeaderLines(message.LastGeneratedHeaders());
}

void TPxMessageClient::WriteEncodedText(const TStrings& body, const std::string& charSet,
                                        bool base64) {
  TMemoryStream text;
  WriteStringToStream(text, body.Text(), KeptBytesEncoding(charSet));
  text.SetPosition(0);
  TStringList lines;
  if (base64)
    TPxMessageEncoderMIME().Encode(&text, lines);
  else
    TPxMessageEncoderQuotedPrintable().Encode(&text, lines);
  IOHandler()->WriteRFCStrings(lines, false);
}

void TPxMessageClient::SendBodyImpl(TPxMessage& message) {
  TWorkPhase work(*this, TPxWorkMode::wmWrite);
  char headerEncoding = 'B';
  std::string charSet;
  message.InitializeISO(headerEncoding, charSet);
  TPxMessageParts& parts = message.MessageParts();
  TPxIOHandler& io = *IOHandler();
  const std::string bodyTransfer = ExtractHeaderItem(message.ContentTransferEncoding());

  // An encoded single body.
  if (!message.IsMsgSinglePartMime() && IsOneOf(bodyTransfer, {"base64", "quoted-printable"})) {
    if (parts.Count() > 0) throw EPxException(LoadResString(RSMsgClientInvalidEncoding));
    io.WriteLn();
    DoStatus(TPxStatus::hsStatusText, LoadResString(RSMsgClientEncodingText));
    WriteEncodedText(message.Body(), message.CharSet(), SameText(bodyTransfer, "base64"));
    return;
  }

  // The plain form: body, framed text parts, UUE or XXE blocks.
  if (message.Encoding() == TPxMessageEncoding::mePlainText) {
    io.WriteLn();
    DoStatus(TPxStatus::hsStatusText, LoadResString(RSMsgClientEncodingText));
    EncodeAndWriteText(&message.Body(), KeptBytesEncoding(message.CharSet()));
    io.WriteLn();
    for (int i = 0; i < parts.Count(); ++i) {
      TPxMessagePart* part = parts.Items(i);
      if (auto* text = dynamic_cast<TPxText*>(part)) {
        io.WriteLn();
        io.WriteLn(TextAttachmentStart);
        DoStatus(TPxStatus::hsStatusText, LoadResString(RSMsgClientEncodingText));
        WriteTextPart(*text, headerEncoding, charSet);
        io.WriteLn(TextAttachmentEnd);
      } else if (auto* attachment = dynamic_cast<TPxAttachment*>(part)) {
        DoStatus(TPxStatus::hsStatusText, LoadResString(RSMsgClientEncodingAttachment));
        if (attachment->ContentTransfer().empty()) {
          const std::string& kind = message.AttachmentEncoding();
          attachment->SetContentTransfer(kind == "UUE" || kind == "XXE" ? kind : "UUE");
        }
        const std::string transfer = ExtractHeaderItem(attachment->ContentTransfer());
        if (SameText(transfer, "UUE") || SameText(transfer, "XXE"))
          WriteAttachmentData(*attachment, transfer);
      }
      io.WriteLn();
    }
    return;
  }

  // The MIME form.
  const bool singlePart = message.IsMsgSinglePartMime();
  TPxMIMEBoundary& boundaries = message.MIMEBoundary();
  TPxText* preamblePart = nullptr;
  if (!singlePart) {
    io.WriteLn();
    if (message.IsBodyEmpty()) {
      if (parts.Count() > 0) io.WriteLn(MultipartPreamble);
    } else if (message.ConvertPreamble() && parts.TextPartCount() == 0 && parts.Count() > 0) {
      preamblePart = TPxText::Create(parts, &message.Body());
      preamblePart->SetCharSet(message.CharSet());
      preamblePart->SetContentType("text/plain");
      preamblePart->SetContentTransfer("quoted-printable");
      io.WriteLn(MultipartPreamble);
    } else {
      EncodeAndWriteText(&message.Body(), KeptBytesEncoding(message.CharSet()));
    }
    // The empty line separates the preamble from the first boundary; a MIME body without parts
    // has none, and the line would become part of its text.
    if (parts.Count() > 0) io.WriteLn();
    if (boundaries.Count() == 0) boundaries.Push(TPxMIMEBoundaryStrings::GenerateBoundary(), -1);
  }
  std::string boundary = boundaries.Boundary();
  // Closes the open multiparts until the one that holds a part of the parent; the top level is
  // never closed here, so a parent index that names no open container writes the part there.
  auto unwindTo = [&](int parent) {
    while (boundaries.Count() > 1 && parent != boundaries.ParentPart()) {
      io.WriteLn("--" + boundary + "--");
      io.WriteLn();
      boundaries.Pop();
      boundary = boundaries.Boundary();
    }
  };
  if (preamblePart) {
    io.WriteLn("--" + boundary);
    DoStatus(TPxStatus::hsStatusText, LoadResString(RSMsgClientEncodingText));
    WriteTextPart(*preamblePart, headerEncoding, charSet);
    io.WriteLn();
  }
  const std::vector<bool> hasChildren = PartsWithChildren(parts);
  for (int i = 0; i < parts.Count(); ++i) {
    TPxMessagePart* part = parts.Items(i);
    if (part == preamblePart) continue;
    if (IsHeaderMediaType(part->ContentType(), "multipart")) {
      // A container after a deeper part belongs to its own level: the levels below its parent
      // are closed first.
      if (!singlePart) unwindTo(part->ParentPart());
      io.WriteLn("--" + boundary);
      auto* container = dynamic_cast<TPxText*>(part);
      if (!hasChildren[std::size_t(i)]) {
        // A multipart without parts (its boundary missing or never used) goes out as it was
        // read: its content type as it stands, its text, and its closing line when it has a
        // boundary of its own. A boundary made up here would turn its text into a preamble.
        io.WriteLn("Content-Type: " + PxGuardHeaderText(part->ContentType()));
        io.WriteLn();
        if (container) WriteBodyLines(io, container->Body(), part->CharSet());
        const std::string own = PxGuardHeaderText(PxGlobalProtocols::ExtractHeaderSubItem(
            part->ContentType(), "boundary", TPxHeaderQuotingType::QuoteMIME));
        if (!own.empty()) io.WriteLn("--" + own + "--");
        io.WriteLn();
        continue;
      }
      boundary = TPxMIMEBoundaryStrings::GenerateBoundary();
      boundaries.Push(boundary, i);
      io.WriteLn("Content-Type: " +
                 PxGuardHeaderText(PxGlobalProtocols::RemoveHeaderEntry(
                     part->ContentType(), "boundary", TPxHeaderQuotingType::QuoteMIME)) +
                 ";");
      io.WriteLn("\tboundary=\"" + boundary + "\"");
      io.WriteLn();
      // The container's text is its preamble, before its first boundary line.
      if (container) WriteBodyLines(io, container->Body(), part->CharSet());
      continue;
    }
    if (!singlePart) {
      unwindTo(part->ParentPart());
      io.WriteLn("--" + boundary);
    }
    // The empty line after a part belongs to the boundary line that follows it; the body of a
    // single-part message has none, and an empty line there would become part of its text.
    if (auto* text = dynamic_cast<TPxText*>(part)) {
      DoStatus(TPxStatus::hsStatusText, LoadResString(RSMsgClientEncodingText));
      WriteTextPart(*text, headerEncoding, charSet);
      if (!singlePart) io.WriteLn();
    } else if (auto* attachment = dynamic_cast<TPxAttachment*>(part)) {
      DoStatus(TPxStatus::hsStatusText, LoadResString(RSMsgClientEncodingAttachment));
      const bool ended = WriteAttachmentPart(*attachment, headerEncoding, charSet);
      if (!singlePart && !ended) io.WriteLn();
    }
  }
  if (parts.Count() > 0) {
    while (boundaries.Count() > 0) {
      if (!singlePart) {
        io.WriteLn("--" + boundaries.Boundary() + "--");
        io.WriteLn();
      }
      boundaries.Pop();
    }
  }
}

namespace {

/// The Content-Type line of a part (with its charset, and the name on a continuation line)
/// and the Content-Disposition line (with the file name on a continuation line).
void AddContentTypeLines(TStrings& lines, const TPxMessagePart& part, const std::string& name) {
  std::string line = "Content-Type: " + PxGuardHeaderText(part.ContentType());
  if (!part.CharSet().empty()) line += "; charset=" + PxQuoteHeaderParam(part.CharSet());
  if (name.empty()) {
    lines.Add(line);
    return;
  }
  lines.Add(line + ";");
  lines.Add("\tname=" + PxQuoteHeaderParam(name));
}

void AddDispositionLines(TStrings& lines, const TPxMessagePart& part, const std::string& name) {
  const std::string line = "Content-Disposition: " + PxGuardHeaderText(part.ContentDisposition());
  if (name.empty()) {
    lines.Add(line);
    return;
  }
  lines.Add(line + ";");
  lines.Add("\tfilename=" + PxQuoteHeaderParam(name));
}

void AddTrailingPartHeaders(TStrings& lines, const TPxMessagePart& part) {
  if (!part.ContentID().empty()) lines.Add("Content-ID: " + PxGuardHeaderText(part.ContentID()));
  if (!part.ContentDescription().empty())
    lines.Add("Content-Description: " + PxGuardHeaderText(part.ContentDescription()));
  const TPxHeaderList& extra = const_cast<TPxMessagePart&>(part).ExtraHeaders();
  for (int i = 0; i < extra.Count(); ++i) lines.Add(PxGuardHeaderText(extra[i]));
  lines.Add("");
}

/// The file-name part of a part's FileName, encoded as a header text.
std::string EncodedFileName(const TPxMessagePart& part, char headerEncoding,
                            const std::string& charSet) {
  std::string_view name = part.FileName();
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty()) return {};
  return PxCoderHeader::EncodeHeader(name, "", headerEncoding, charSet);
}

bool TextHasEightBitCharacters(const TStrings& body) {
  for (int i = 0; i < body.Count(); ++i)
    for (unsigned char c : body[i])
      if (c > 127) return true;
  return false;
}

}  // namespace

void TPxMessageClient::WriteTextPart(TPxText& part, char headerEncoding,
                                     const std::string& charSet) {
  if (part.ContentType().empty()) part.SetContentType("text/plain");
  const std::string transfer = ExtractHeaderItem(part.ContentTransfer());
  if (IsHeaderMediaType(part.ContentType(), "multipart")) {
    if (!IsUnencoded(transfer)) part.SetContentTransfer("");
  } else if (part.ContentTransfer().empty()) {
    part.SetContentTransfer("quoted-printable");
  } else if (!IsOneOf(part.ContentTransfer(), {"quoted-printable", "base64"}) &&
             TextHasEightBitCharacters(part.Body())) {
    // The part's own body decides (the message's body may be empty or another text).
    part.SetContentTransfer("8bit");
  }
  if (part.ContentDisposition().empty()) part.SetContentDisposition("inline");
  const std::string name = EncodedFileName(part, headerEncoding, charSet);

  TStringList lines;
  AddContentTypeLines(lines, part, name);
  if (!part.ContentTransfer().empty())
    lines.Add("Content-Transfer-Encoding: " + PxGuardHeaderText(part.ContentTransfer()));
  AddDispositionLines(lines, part, name);
  AddTrailingPartHeaders(lines, part);
  WriteHeaderLines(lines);

  const std::string bodyTransfer = ExtractHeaderItem(part.ContentTransfer());
  if (SameText(bodyTransfer, "quoted-printable") || SameText(bodyTransfer, "base64"))
    WriteEncodedText(part.Body(), part.CharSet(), SameText(bodyTransfer, "base64"));
  else
    WriteBodyLines(*IOHandler(), part.Body(), part.CharSet());
}

bool TPxMessageClient::WriteAttachmentPart(TPxAttachment& part, char headerEncoding,
                                           const std::string& charSet) {
  if (part.ContentTransfer().empty()) part.SetContentTransfer("base64");
  const std::string transfer = ExtractHeaderItem(part.ContentTransfer());
  if (part.ContentDisposition().empty()) part.SetContentDisposition("attachment");
  if (part.ContentType().empty())
    part.SetContentType(SameText(transfer, "base64") ? "application/octet-stream" : "text/plain");
  const std::string name = EncodedFileName(part, headerEncoding, charSet);

  TStringList lines;
  if (SameText(transfer, "binhex40")) {
    part.SetContentType("application/mac-binhex40");
    AddContentTypeLines(lines, part, name);
  } else {
    AddContentTypeLines(lines, part, name);
    lines.Add("Content-Transfer-Encoding: " + PxGuardHeaderText(part.ContentTransfer()));
    AddDispositionLines(lines, part, name);
  }
  AddTrailingPartHeaders(lines, part);
  WriteHeaderLines(lines);

  // A 7bit or quoted-printable part is read back with a line break after each of its lines,
  // the last one included (RFC 2046 section 5.1.1 gives the one before the boundary line to the
  // boundary): its last line break is that one, and an empty line after it would become data.
  // Quoted-printable data that ends inside a line ends with a soft line break, which adds
  // nothing. The other forms end their data themselves and get the empty line.
  const bool lastBreakIsData = SameText(transfer, "7bit") || SameText(transfer, "quoted-printable");
  if (IsOneOf(transfer, {"base64", "quoted-printable", "binhex40"})) {
    const bool endedWithBreak = WriteAttachmentData(part, transfer);
    if (lastBreakIsData && !endedWithBreak) IOHandler()->WriteLn("=");
    return lastBreakIsData;
  }
  // Any other transfer encoding: the data's lines as text in the part's charset.
  TStream* source = part.OpenLoadStream();
  TPxScopeGuard close([&part] { part.CloseLoadStream(); });
  if (!source) return lastBreakIsData;
  const IPxTextEncoding encoding = KeptBytesEncoding(part.CharSet());
  std::string line;
  while (ReadLnFromStream(*source, line, -1, encoding)) IOHandler()->WriteLnRFC(line, encoding);
  return lastBreakIsData;
}

bool TPxMessageClient::WriteAttachmentData(TPxAttachment& part, std::string_view transfer) {
  std::unique_ptr<TPxMessageEncoder> encoder;
  if (SameText(transfer, "base64"))
    encoder = std::make_unique<TPxMessageEncoderMIME>();
  else if (SameText(transfer, "quoted-printable"))
    encoder = std::make_unique<TPxMessageEncoderQuotedPrintable>();
  else if (SameText(transfer, "binhex40"))
    encoder = std::make_unique<TPxMessageEncoderBinHex4>();
  else if (SameText(transfer, "XXE"))
    encoder = std::make_unique<TPxMessageEncoderXXE>();
  else
    encoder = std::make_unique<TPxMessageEncoderUUE>();
  encoder->SetFilename(part.FileName());
  TPxTCPStream connection(*this, AttachmentWriteBuffer);
  TDotStuffingStream destination(connection, DotStuffingNeeded());
  {
    TStream* source = part.OpenLoadStream();
    TPxScopeGuard close([&part] { part.CloseLoadStream(); });
    if (source) encoder->Encode(source, &destination);
  }
  connection.Flush();
  return destination.EndsWithLineBreak();
}

void TPxMessageClient::WriteFoldedLine(std::string_view line) {
  TPxIOHandler& io = *IOHandler();
  const std::size_t length = FMsgLineLength > 0 ? std::size_t(FMsgLineLength) : 1;
  if (line.size() <= length) {
    io.WriteLn(line);
    return;
  }
  // The text before the last blank within the window; without a blank the window is cut.
  auto take = [](std::string_view& rest, std::size_t window) {
    window = std::max<std::size_t>(window, 1);
    const std::size_t blank = rest.substr(0, window + 1).find_last_of(' ');
    std::string_view piece;
    if (blank != std::string_view::npos && blank > 0) {
      piece = rest.substr(0, blank);
      rest.remove_prefix(blank + 1);
    } else {
      piece = rest.substr(0, window);
      rest.remove_prefix(piece.size());
    }
    return piece;
  };
  std::string_view rest = line;
  io.WriteLn(take(rest, length));
  const std::size_t foldLength = FMsgLineFold.size();
  const std::size_t window = length > foldLength ? length - foldLength : 1;
  while (rest.size() > window) io.WriteLn(FMsgLineFold + std::string(take(rest, window)));
  if (!Trim(rest).empty()) io.WriteLn(FMsgLineFold + std::string(rest));
}

// ---- receiving ---------------------------------------------------------------------------------

void TPxMessageClient::ProcessMessage(TPxMessage& message, bool headersOnly) {
  if (!IOHandler()) return;
  TWorkPhase work(*this, TPxWorkMode::wmRead);
  const std::string ended = ReceiveHeader(message, "");
  if (ended.empty() && !headersOnly) ReceiveBody(message, ".");
}

void TPxMessageClient::ProcessMessage(TPxMessage& message, TStream& stream, bool headersOnly) {
  TPxIOHandlerStreamMsg handler(&stream);
  SetIOHandler(&handler);
  TPxScopeGuard release([this] { SetIOHandler(static_cast<TPxIOHandler*>(nullptr)); });
  handler.Open();
  ProcessMessage(message, headersOnly);
}

void TPxMessageClient::ProcessMessage(TPxMessage& message, const std::string& fileName,
                                      bool headersOnly) {
  TPxReadFileExclusiveStream file(fileName);
  ProcessMessage(message, file, headersOnly);
}

std::string TPxMessageClient::ReceiveHeaderImpl(TPxMessage& message,
                                                std::string_view alternativeTerminator) {
  TWorkPhase work(*this, TPxWorkMode::wmRead);
  TPxIOHandler& io = *IOHandler();
  // The header block is bounded: a peer or a file cannot grow it (or one line of it) past the
  // message's MaxHeaderSize.
  const std::int64_t limit = message.MaxHeaderSize();
  std::int64_t used = 0;
  std::string line;
  for (;;) {
    const std::int64_t left = std::max<std::int64_t>(limit - used, 1);
    try {
      line = io.ReadLn(LF, PxTimeoutDefault, left > INT_MAX ? INT_MAX : int(left));
    } catch (const EPxReadLnMaxLineLengthExceeded&) {
      message.CheckHeaderSize(used + left + 1);
      throw;
    }
    if (io.ReadLnTimedOut())
      throw EPxReadTimeout(LoadResString(PxResourceStringsCore::RSReadTimeout));
    used += std::int64_t(line.size()) + 2;
    message.CheckHeaderSize(used);
    const bool msgEnd = line == ".";
    if (!msgEnd && line.size() >= 2 && line[0] == '.' && line[1] == '.') line.erase(0, 1);
    if ((alternativeTerminator.empty() && msgEnd) || line == alternativeTerminator) break;
    if (!line.empty()) message.Headers().Add(line);
  }
  message.ProcessHeaders();
  return line;
}

std::unique_ptr<TPxMessageDecoder> TPxMessageClient::ReceiveTextPart(
    TPxMessage& message, std::unique_ptr<TPxMessageDecoder> decoder, int outerParent,
    bool intoBody, bool& vMsgEnd) {
  const int parent = message.MIMEBoundary().ParentPart();
  TMemoryStream data;
  std::unique_ptr<TPxMessageDecoder> next = decoder->ReadBody(&data, vMsgEnd);
  data.SetPosition(0);
  if (intoBody) {
    message.Body().SetText(ReadStringFromStream(data, -1, KeptBytesEncoding(message.CharSet())));
    return next;
  }
  TPxMessageParts& parts = message.MessageParts();
  TPxText* part = TPxText::Create(parts);
  try {
    const TPartHeaderSource source(message, *decoder, message.IsMsgSinglePartMime());
    const std::string contentType = source.Value("Content-Type");
    part->Body().SetText(ReadStringFromStream(
        data, -1,
        KeptBytesEncoding(PxGlobalProtocols::ExtractHeaderSubItem(
            contentType, "charset", TPxHeaderQuotingType::QuoteMIME))));
    if (part->Body().Count() > 0 && part->Body()[part->Body().Count() - 1].empty())
      part->Body().Delete(part->Body().Count() - 1);
    SetReceivedPartHeaders(*part, message, *decoder, source, contentType,
                           source.Value("Content-Transfer-Encoding"), outerParent, parent);
  } catch (...) {
    parts.Delete(part->Index());
    throw;
  }
  return next;
}

std::unique_ptr<TPxMessageDecoder> TPxMessageClient::ReceiveAttachment(
    TPxMessage& message, std::unique_ptr<TPxMessageDecoder> decoder, int outerParent,
    bool& vMsgEnd) {
  const int parent = message.MIMEBoundary().ParentPart();
  TPxAttachment* attachment = nullptr;
  message.DoCreateAttachment(decoder->Headers(), attachment);
  // Attachment must not be unassigned here: the event creates it in this message's parts.
  PX_ASSERT(attachment != nullptr);
  TPxMessageParts& parts = message.MessageParts();
  std::unique_ptr<TPxMessageDecoder> next;
  try {
    TStream* destination = attachment->PrepareTempStream();
    try {
      next = decoder->ReadBody(destination, vMsgEnd);
    } catch (...) {
      // The read failure is the one reported; the file is only closed.
      try {
        attachment->FinishTempStream();
      } catch (...) {
      }
      throw;
    }
    // A file attachment may report itself blocked here.
    attachment->FinishTempStream();
    const TPartHeaderSource source(message, *decoder, message.IsMsgSinglePartMime());
    const std::string contentType = source.Value("Content-Type");
    std::string transfer;
    if (auto* uue = dynamic_cast<TPxMessageDecoderUUE*>(decoder.get()))
      transfer = uue->CodingType();
    else if (SameText(attachment->ResolveContentType(contentType), "application/mac-binhex40"))
      transfer = "binhex40";
    else
      transfer = source.Value("Content-Transfer-Encoding");
    SetReceivedPartHeaders(*attachment, message, *decoder, source, contentType, transfer,
                           outerParent, parent);
  } catch (...) {
    if (attachment->Collection() == &parts) parts.Delete(attachment->Index());
    throw;
  }
  return next;
}

void TPxMessageClient::ReceiveBodyImpl(TPxMessage& message, std::string_view delimiter) {
  TPxIOHandler& io = *IOHandler();
  const std::string contentType = message.ContentType();
  const std::string messageTransfer = ExtractHeaderItem(message.ContentTransferEncoding());
  std::string transfer = messageTransfer;
  if (transfer.empty()) {
    if (IsHeaderMediaType(contentType, "application/mac-binhex40"))
      transfer = "binhex40";
    else if (message.Encoding() == TPxMessageEncoding::meMIME &&
             message.MIMEBoundary().Count() > 0 && !message.NoDecode())
      transfer = "7bit";
  } else if (IsHeaderMediaType(contentType, "multipart") && !IsUnencoded(transfer)) {
    transfer.clear();
  }
  const bool unrecognised =
      !transfer.empty() &&
      !IsOneOf(transfer, {"7bit", "quoted-printable", "base64", "8bit", "binary"});

  TWorkPhase work(*this, TPxWorkMode::wmRead);
  const IPxTextEncoding eightBit = PraxoTextEncoding_8Bit();

  if (message.NoDecode()) {
    TMemoryStream raw;
    io.Capture(raw, delimiter, true, eightBit);
    raw.SetPosition(0);
    message.Body().SetText(ReadStringFromStream(raw, -1, KeptBytesEncoding(message.CharSet())));
    return;
  }

  const bool lineRoad =
      (!unrecognised && message.Encoding() == TPxMessageEncoding::meMIME &&
       message.MIMEBoundary().Count() > 0) ||
      (message.Encoding() == TPxMessageEncoding::mePlainText &&
       !IsOneOf(messageTransfer, {"base64", "quoted-printable"}));
  bool msgEnd = false;

  if (!lineRoad) {
    message.SetIsMsgSinglePartMime(true);
    std::unique_ptr<TPxMessageDecoder> decoder = std::make_unique<TPxMessageDecoderMIME>(&message);
    decoder->SetSourceStream(new TPxTCPStream(*this));
    static_cast<TPxMessageDecoderMIME&>(*decoder).BodyEncoded = true;
    decoder->ReadHeader();
    switch (decoder->PartType()) {
      case TPxMessageCoderPartType::mcptText:
        if (unrecognised)
          ReceiveAttachment(message, std::move(decoder), -1, msgEnd);
        else
          ReceiveTextPart(message, std::move(decoder), -1, true, msgEnd);
        break;
      case TPxMessageCoderPartType::mcptAttachment:
        ReceiveAttachment(message, std::move(decoder), -1, msgEnd);
        break;
      default:
        break;
    }
    return;
  }

  const IPxTextEncoding bodyEncoding = KeptBytesEncoding(message.CharSet());
  TStrings& body = message.Body();
  auto dropEmptyLastLine = [&body] {
    if (body.Count() > 0 && body[body.Count() - 1].empty()) body.Delete(body.Count() - 1);
  };
  std::unique_ptr<TPxMessageDecoder> decoder;
  while (!msgEnd) {
    const std::string line = io.ReadLnRFC(msgEnd, LF, delimiter, eightBit);
    if (msgEnd) break;
    if (!decoder) decoder = TPxMessageDecoderList::CheckForStart(&message, line);
    if (!decoder) {
      const std::string bytes = EightBitBytes(line);
      body.Add(bodyEncoding->GetString(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                       bytes.size()));
      continue;
    }
    dropEmptyLastLine();
    while (decoder) {
      decoder->SetSourceStream(new TPxTCPStream(*this));
      const int outerParent = message.MIMEBoundary().ParentPart();
      decoder->ReadHeader();
      switch (decoder->PartType()) {
        case TPxMessageCoderPartType::mcptText:
          decoder = ReceiveTextPart(message, std::move(decoder), outerParent, false, msgEnd);
          break;
        case TPxMessageCoderPartType::mcptAttachment:
          decoder = ReceiveAttachment(message, std::move(decoder), outerParent, msgEnd);
          break;
        case TPxMessageCoderPartType::mcptIgnore:
          decoder.reset();
          break;
        case TPxMessageCoderPartType::mcptEOF:
          decoder.reset();
          msgEnd = true;
          break;
      }
    }
  }
  dropEmptyLastLine();
  // The body beside the parts of a multipart is its preamble and epilogue as read (the writer's
  // own preamble line among them): written again as such, never turned into a text part.
  if (message.Encoding() == TPxMessageEncoding::meMIME && message.MessageParts().Count() > 0 &&
      body.Count() > 0)
    message.SetConvertPreamble(false);
}

// ---- the message's stored form -----------------------------------------------------------------
// The message component saves and loads through a temporary client (PxMessage.h declares these).

void TPxMessage::SaveToStream(TStream& stream, bool headersOnly) {
  TPxIOHandlerStream handler(nullptr, &stream, false);
  TPxMessageClient client;
  client.SetIOHandler(&handler);
  handler.Open();
  // Lines collect in memory and reach the stream in large writes.
  handler.WriteBufferOpen(65536);
  client.SendMsg(*this, headersOnly);
  if (!headersOnly) handler.WriteLn(".");
  handler.WriteBufferClose();
  client.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
}

void TPxMessage::SaveToFile(std::string_view fileName, bool headersOnly) {
  TPxFileCreateStream file(fileName);
  SetSavingToFile(true);
  TPxScopeGuard clear([this] { SetSavingToFile(false); });
  SaveToStream(file, headersOnly);
}

void TPxMessage::LoadFromStream(TStream& stream, bool headersOnly) {
  Clear();
  TPxMessageClient client;
  client.ProcessMessage(*this, stream, headersOnly);
}

void TPxMessage::LoadFromFile(std::string_view fileName, bool headersOnly) {
  if (!FileExists(std::string(fileName)))
    throw EPxMessageCannotLoad(
        PraxoFormat(LoadResString(PxResourceStringsMessage::RSMessageCannotLoad), {fileName}));
  TPxReadFileExclusiveStream file(fileName);
  LoadFromStream(file, headersOnly);
}

}  // namespace Praxo
