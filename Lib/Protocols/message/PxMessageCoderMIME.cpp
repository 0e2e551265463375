#include "Protocols/message/PxMessageCoderMIME.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "Protocols/coders/PxCoderBinHex4.h"
#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "Protocols/message/PxCoderHeader.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "core/PxExceptionCore.h"
#include "rtl/PxRandom.h"
#include "system/PxGlobal.h"

namespace Praxo {

using namespace PxGlobalProtocols;

namespace {

// ---- what the decoders ask of the message being read ------------------------------------------

std::string OwnerBoundary(TPxMessage* owner) {
  return owner ? owner->MIMEBoundary().Boundary() : std::string();
}
std::string OwnerContentType(TPxMessage* owner) {
  return owner ? owner->ContentType() : std::string();
}
std::string OwnerContentTransferEncoding(TPxMessage* owner) {
  return owner ? owner->ContentTransferEncoding() : std::string();
}
std::string OwnerContentDisposition(TPxMessage* owner) {
  return owner ? owner->ContentDisposition() : std::string();
}

// ---- small text helpers -----------------------------------------------------------------------

bool IsIdentityEncoding(std::string_view encoding) {
  return TextIsSame(encoding, "7bit") || TextIsSame(encoding, "8bit") ||
         TextIsSame(encoding, "binary");
}

bool IsMultipart(std::string_view contentType) {
  return IsHeaderMediaType(contentType, "multipart");
}

// A header line as "name=value": blanks around the first ":" go and the ":" becomes "=".
std::string GetProperHeaderItem(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  std::string out;
  out.reserve(name.size() + 1 + value.size());
  out.append(name).append(1, '=').append(value);
  return out;
}

std::string_view WithoutLeadingBlanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// Bytes gathered for a destination stream and written in blocks.
class TBlockWriter {
 public:
  explicit TBlockWriter(TStream* dest) : FDest(dest) {}
  void Append(const void* data, std::size_t size) {
    if (!FDest) return;
    FBuffer.append(static_cast<const char*>(data), size);
    if (FBuffer.size() >= kBlock) Flush();
  }
  void Append(std::string_view text) { Append(text.data(), text.size()); }
  void Flush() {
    if (FDest && !FBuffer.empty())
      PxCoder::WriteBytes(FDest, reinterpret_cast<const std::uint8_t*>(FBuffer.data()),
                          FBuffer.size());
    FBuffer.clear();
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  TStream* FDest;
  std::string FBuffer;
};

// ---- BinHex 4.0 as a stream ---------------------------------------------------------------------

// Decodes BinHex 4.0 text fed piece by piece: the text between the first two colons (CR and LF
// left out) is taken four characters at a time, run-length expanded and split into the header and
// the two forks as the bytes arrive, so that nothing beyond one output block is held. Only the
// declared fork lengths and their CRCs are taken; what follows is ignored. The data fork is
// written, or the resource fork when the data fork is empty. Errors are those of the BinHex
// byte decoder, raised in the same order by Finish.
class TBinHexStreamDecoder {
 public:
  explicit TBinHexStreamDecoder(TStream* dest) : FOut(dest) {}

  void Feed(std::string_view text) {
    if (!text.empty()) FSawInput = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      switch (FPhase) {
        case TPhase::BeforeStart:
          if (c == ':') FPhase = TPhase::Inside;
          break;
        case TPhase::Inside:
          if (c == ':') {
            FlushGroup();
            FPhase = TPhase::Done;
          } else if (c != '\r' && c != '\n') {
            FSawText = true;
            const std::uint8_t v = FTable[static_cast<unsigned char>(c)];
            FGroup[FGroupCount++] = v < 64 ? v : 63;
            if (FGroupCount == 4) {
              const std::uint32_t bits = (std::uint32_t(FGroup[0]) << 18) |
                                         (std::uint32_t(FGroup[1]) << 12) |
                                         (std::uint32_t(FGroup[2]) << 6) | FGroup[3];
              Coded(std::uint8_t(bits >> 16));
              Coded(std::uint8_t(bits >> 8));
              Coded(std::uint8_t(bits));
              FGroupCount = 0;
            }
          }
          break;
        case TPhase::Done:
          return;
      }
    }
  }

  // Checks what was read and writes what is still buffered; raises for bad data.
  void Finish() {
    if (!FSawInput) return;
    if (FPhase == TPhase::BeforeStart)
      throw EPxMissingColon(LoadResString(PxResourceStringsProtocols::RSBinHex4MissingStartColon));
    if (FPhase == TPhase::Inside)
      throw EPxMissingColon(LoadResString(PxResourceStringsProtocols::RSBinHex4MissingEndColon));
    if (!FSawText) return;
    if (FError) Raise(*FError);
    if (FRunPending) Raise(PxResourceStringsProtocols::RSBinHex4Truncated);
    if (FStage == TStage::Header) Raise(PxResourceStringsProtocols::RSBinHex4ShortHeader);
    if (FStage == TStage::DataFork || FStage == TStage::DataCRC)
      Raise(PxResourceStringsProtocols::RSBinHex4Truncated);
    if (FStage == TStage::ResourceFork || FStage == TStage::ResourceCRC) {
      // An empty resource fork whose CRC was left out (older writers did): nothing is missing.
      if (!(FResourceLength == 0 && FStage == TStage::ResourceCRC && FCRCBytes == 0))
        Raise(PxResourceStringsProtocols::RSBinHex4Truncated);
    }
    FOut.Flush();
  }

 private:
  enum class TPhase { BeforeStart, Inside, Done };
  enum class TStage { Header, DataFork, DataCRC, ResourceFork, ResourceCRC, Complete };
  static constexpr std::uint8_t kRunMarker = 0x90;

  [[noreturn]] static void Raise(const TPxResourceString& text) {
    throw EPxInvalidBinHex4Data(LoadResString(text));
  }

  // BinHex does not pad its last group: two or three characters carry one or two bytes.
  void FlushGroup() {
    if (FGroupCount >= 2) {
      const std::uint32_t bits = (std::uint32_t(FGroup[0]) << 18) |
                                 (std::uint32_t(FGroup[1]) << 12) |
                                 (std::uint32_t(FGroupCount > 2 ? FGroup[2] : 0) << 6);
      Coded(std::uint8_t(bits >> 16));
      if (FGroupCount == 3) Coded(std::uint8_t(bits >> 8));
    }
    FGroupCount = 0;
  }

  // One byte of the run-length coded stream.
  void Coded(std::uint8_t b) {
    if (FError || FStage == TStage::Complete) return;
    if (FRunPending) {
      FRunPending = false;
      if (b == 0) {
        Raw(kRunMarker);
      } else {
        if (!FHaveLast) {
          FError = &PxResourceStringsProtocols::RSBinHex4InvalidRun;
          return;
        }
        for (unsigned k = 1; k < b && FStage != TStage::Complete && !FError; ++k) Raw(FLast);
      }
      return;
    }
    if (b == kRunMarker) {
      FRunPending = true;
      return;
    }
    Raw(b);
  }

  // One byte of the expanded file: the header, then the forks and their CRCs.
  void Raw(std::uint8_t b) {
    FLast = b;
    FHaveLast = true;
    switch (FStage) {
      case TStage::Header:
        FHeader.push_back(b);
        if (FHeader.size() == std::size_t(FHeader[0]) + 22) HeaderDone();
        break;
      case TStage::DataFork:
        AddCRC(b);
        if (FDataLength != 0) FOut.Append(&b, 1);
        if (++FForkDone == FDataLength) NextStage(TStage::DataCRC);
        break;
      case TStage::ResourceFork:
        AddCRC(b);
        if (FDataLength == 0) FOut.Append(&b, 1);
        if (++FForkDone == FResourceLength) NextStage(TStage::ResourceCRC);
        break;
      case TStage::DataCRC:
      case TStage::ResourceCRC:
        FStoredCRC = std::uint16_t((FStoredCRC << 8) | b);
        if (++FCRCBytes == 2) {
          const bool data = FStage == TStage::DataCRC;
          if (FStoredCRC != FCRC) {
            FError = data ? &PxResourceStringsProtocols::RSBinHex4DataCRC
                          : &PxResourceStringsProtocols::RSBinHex4ResourceCRC;
            return;
          }
          FCRC = 0;
          NextStage(data ? (FResourceLength ? TStage::ResourceFork : TStage::ResourceCRC)
                         : TStage::Complete);
        }
        break;
      case TStage::Complete:
        break;
    }
  }

  void HeaderDone() {
    const std::size_t l = FHeader[0];
    FCRC = 0;
    for (std::size_t i = 0; i < l + 20; ++i) AddCRC(FHeader[i]);
    const auto get32 = [&](std::size_t at) {
      return (std::uint32_t(FHeader[at]) << 24) | (std::uint32_t(FHeader[at + 1]) << 16) |
             (std::uint32_t(FHeader[at + 2]) << 8) | FHeader[at + 3];
    };
    if (FCRC != std::uint16_t((FHeader[l + 20] << 8) | FHeader[l + 21])) {
      // Nothing of a damaged header is trusted: no fork is written.
      FError = &PxResourceStringsProtocols::RSBinHex4HeaderCRC;
      return;
    }
    FDataLength = get32(l + 12);
    FResourceLength = get32(l + 16);
    FCRC = 0;
    NextStage(FDataLength ? TStage::DataFork : TStage::DataCRC);
  }

  // A fork starts its CRC afresh; a CRC stage compares against the fork's.
  void NextStage(TStage stage) {
    FStage = stage;
    if (stage == TStage::DataFork || stage == TStage::ResourceFork) FCRC = 0;
    FCRCBytes = 0;
    FStoredCRC = 0;
    FForkDone = 0;
  }

  // The CRC of BinHex 4.0 (polynomial 0x1021, initial 0, as XMODEM), table-driven.
  void AddCRC(std::uint8_t b) {
    FCRC = std::uint16_t((FCRC << 8) ^ CRCTable()[((FCRC >> 8) ^ b) & 0xFF]);
  }
  static const std::array<std::uint16_t, 256>& CRCTable() {
    static const std::array<std::uint16_t, 256> table = [] {
      std::array<std::uint16_t, 256> t{};
      for (unsigned i = 0; i < 256; ++i) {
        auto crc = std::uint16_t(i << 8);
        for (int k = 0; k < 8; ++k)
          crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        t[i] = crc;
      }
      return t;
    }();
    return table;
  }

  const TPxDecodeTable& FTable = PxCoderBinHex4::GBinHex4DecodeTable();
  TBlockWriter FOut;
  TPhase FPhase = TPhase::BeforeStart;
  TStage FStage = TStage::Header;
  bool FSawInput = false;
  bool FSawText = false;
  std::uint8_t FGroup[4] = {};
  int FGroupCount = 0;
  bool FRunPending = false;
  bool FHaveLast = false;
  std::uint8_t FLast = 0;
  const TPxResourceString* FError = nullptr;
  std::vector<std::uint8_t> FHeader;
  std::uint32_t FDataLength = 0;
  std::uint32_t FResourceLength = 0;
  std::uint32_t FForkDone = 0;
  std::uint16_t FCRC = 0;
  std::uint16_t FStoredCRC = 0;
  int FCRCBytes = 0;
};

// Base64 text decoded into blocks for the destination. The byte decoder skips what is not in
// the alphabet (line ends, blanks) and keeps an unfinished group from one piece of text to the
// next, so that single lines and runs of whole lines give the same bytes. Blocks are written
// whole, each at an offset that is a multiple of its size (64 KiB, 64 KiB, 128 KiB, then
// 256 KiB each): a file takes such writes fastest, and a small body stays in a small buffer.
class TBase64Feeder {
 public:
  TBase64Feeder(TPxDecoderMIMELineByLine& decoder, TStream* dest)
      : FDecoder(decoder), FDest(dest) {}
  void Add(std::string_view text) {
    if (!FDest) return;  // only skipped: nothing to write
    if (!FBlock) Allocate();
    while (!text.empty()) {
      const std::size_t n = std::min(text.size(), kPiece);
      FUsed += FDecoder.DecodeBlock(reinterpret_cast<const std::uint8_t*>(text.data()), n,
                                    FBlock.get() + FUsed, FBlockSize + kPieceRoom - FUsed);
      text.remove_prefix(n);
      if (FUsed >= FBlockSize) WriteBlock();
    }
  }
  // Writes what is left.
  void Flush() {
    if (FUsed > 0) PxCoder::WriteBytes(FDest, FBlock.get(), FUsed);
    FUsed = 0;
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;  // characters decoded at a time
  static constexpr std::size_t kPieceRoom = kPiece / 4 * 3 + 8;
  static constexpr std::size_t kMaxBlock = 256 * 1024;

  // The buffer is never cleared: only the bytes decoded into it are read.
  void Allocate() {
    auto block = std::make_unique_for_overwrite<std::uint8_t[]>(FBlockSize + kPieceRoom);
    if (FUsed > 0) std::memcpy(block.get(), FBlock.get(), FUsed);
    FBlock = std::move(block);
  }

  void WriteBlock() {
    PxCoder::WriteBytes(FDest, FBlock.get(), FBlockSize);
    FWritten += FBlockSize;
    FUsed -= FBlockSize;
    std::memmove(FBlock.get(), FBlock.get() + FBlockSize, FUsed);
    if (FBlockSize < kMaxBlock) {
      FBlockSize = std::min(kMaxBlock, FWritten);
      Allocate();
    }
  }

  TPxDecoderMIMELineByLine& FDecoder;
  TStream* FDest;
  std::unique_ptr<std::uint8_t[]> FBlock;  // room for a block and the bytes of one more piece
  std::size_t FBlockSize = 64 * 1024;
  std::size_t FUsed = 0;
  std::size_t FWritten = 0;
};

}  // namespace

// ---- TPxMessageDecoderMIME
// ------------------------------------------------------------------------

TPxMessageDecoderMIME::TPxMessageDecoderMIME(TPxMessage* owner) : TPxMessageDecoder(owner) {
  if (owner) {
    MIMEBoundary = OwnerBoundary(owner);
    const std::string encoding = OwnerContentTransferEncoding(owner);
    if (!encoding.empty() && !IsMultipart(OwnerContentType(owner)) &&
        !IsIdentityEncoding(ExtractHeaderItem(encoding)))
      BodyEncoded = true;
  }
}

TPxMessageDecoderMIME::TPxMessageDecoderMIME(TPxMessage* owner, std::string_view firstLine)
    : TPxMessageDecoderMIME(owner) {
  FFirstLine = std::string(firstLine);
}

void TPxMessageDecoderMIME::CheckAndSetType(std::string_view contentType,
                                            std::string_view disposition) {
  FFilename = PxMessageCoderMIME::GetAttachmentFilename(contentType, disposition);
  const bool textual = (IsHeaderMediaType(contentType, "text") || IsMultipart(contentType)) &&
                       !TextIsSame(ExtractHeaderItem(disposition), "attachment");
  FPartType = textual ? TPxMessageCoderPartType::mcptText : TPxMessageCoderPartType::mcptAttachment;
}

void TPxMessageDecoderMIME::ReadHeader() {
  if (BodyEncoded) {
    CheckAndSetType(OwnerContentType(FOwner), OwnerContentDisposition(FOwner));
    return;
  }
  const std::int64_t maxSize =
      FOwner ? FOwner->MaxHeaderSize() : TPxMessage::PxDefaultMaxHeaderSize;
  std::int64_t size = 0;
  // The header being read gathers its continuation lines here and goes to Headers whole, so
  // that a header folded over many lines is not copied again for each of them.
  std::string header;
  bool haveHeader = false;
  const auto takeHeader = [&] {
    if (haveHeader) FHeaders.Add(header);
    haveHeader = false;
  };
  TLineBatch batch(*this);
  for (;;) {
    bool msgEnd = false;
    const std::string line = ReadLnRFC(msgEnd);
    if (msgEnd) {
      takeHeader();
      FPartType = TPxMessageCoderPartType::mcptEOF;
      return;
    }
    if (line.empty()) break;
    // A header block may not grow without bound: count the line with its line break.
    size += std::int64_t(line.size()) + 2;
    TPxMessage::CheckHeaderSize(size, maxSize);
    const char first = line.front();
    if ((first != ' ' && first != '\t') || (!haveHeader && FHeaders.Count() == 0)) {
      takeHeader();
      header = GetProperHeaderItem(WithoutLeadingBlanks(line));
      haveHeader = true;
    } else if (haveHeader) {
      header += ' ';
      header += WithoutLeadingBlanks(line);
    } else {
      const int last = FHeaders.Count() - 1;
      FHeaders.SetStrings(last, FHeaders[last] + ' ' + std::string(WithoutLeadingBlanks(line)));
    }
  }
  takeHeader();
  const std::string contentType = FHeaders.Values("Content-Type");
  if (IsMultipart(contentType)) {
    const std::string boundary =
        ExtractHeaderSubItem(contentType, "boundary", TPxHeaderQuotingType::QuoteMIME);
    // The container part is about to get the current part count as its index.
    if (!boundary.empty()) MIMEBoundary = boundary;
    if (FOwner) FOwner->MIMEBoundary().Push(MIMEBoundary, FOwner->MessageParts().Count());
  }
  CheckAndSetType(contentType, FHeaders.Values("Content-Disposition"));
}

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderMIME::ReadBody(TStream* destStream,
                                                                   bool& vMsgEnd) {
  vMsgEnd = false;
  std::string contentType, transferEncoding;
  if (BodyEncoded) {
    contentType = OwnerContentType(FOwner);
    transferEncoding = OwnerContentTransferEncoding(FOwner);
  } else {
    contentType = FHeaders.Values("Content-Type");
    transferEncoding = FHeaders.Values("Content-Transfer-Encoding");
  }
  std::string encoding = ExtractHeaderItem(transferEncoding);
  if (!encoding.empty() && IsMultipart(contentType) && !IsIdentityEncoding(encoding))
    encoding.clear();
  if (encoding.empty()) {
    if (IsHeaderMediaType(contentType, "application/mac-binhex40"))
      encoding = "binhex40";
    else if (!IsHeaderMediaType(contentType, "application/octet-stream"))
      encoding = "7bit";
  }

  enum class TKind { None, Base64, QuotedPrintable, BinHex } kind = TKind::None;
  if (TextIsSame(encoding, "base64"))
    kind = TKind::Base64;
  else if (TextIsSame(encoding, "quoted-printable"))
    kind = TKind::QuotedPrintable;
  else if (TextIsSame(encoding, "binhex40"))
    kind = TKind::BinHex;
  // Lines end at LF for the 7-bit forms; 8bit, binary and anything else keep bare CR and LF.
  const bool lfMode =
      kind == TKind::Base64 || kind == TKind::QuotedPrintable || TextIsSame(encoding, "7bit");

  std::string delimiter, closing;
  if (!MIMEBoundary.empty()) {
    delimiter = "--" + MIMEBoundary;
    closing = delimiter + "--";
  }

  std::unique_ptr<TPxDecoder> byteDecoder;
  if (kind == TKind::Base64)
    byteDecoder = std::make_unique<TPxDecoderMIMELineByLine>();
  else if (kind == TKind::QuotedPrintable)
    byteDecoder = std::make_unique<TPxDecoderQuotedPrintable>();
  if (byteDecoder) byteDecoder->DecodeBegin(destStream);
  // The byte decoder ends where the body ends; when reading fails first it is ended here, and
  // what it still has to write is dropped with the error that is on its way.
  struct TEnd {
    TPxDecoder* D;
    ~TEnd() {
      if (!D) return;
      try {
        D->DecodeEnd();
      } catch (...) {
        // The error already leaving ReadBody is the one the caller sees.
      }
    }
  } end{byteDecoder.get()};
  std::optional<TBase64Feeder> base64;
  if (kind == TKind::Base64)
    base64.emplace(static_cast<TPxDecoderMIMELineByLine&>(*byteDecoder), destStream);
  std::optional<TBinHexStreamDecoder> binHex;
  if (kind == TKind::BinHex) binHex.emplace(destStream);
  TMemoryStream lineStream;  // one quoted-printable line at a time
  TBlockWriter out(kind == TKind::None ? destStream : nullptr);
  bool firstWritten = false;

  std::unique_ptr<TPxMessageDecoder> result;
  const std::string_view terminator = lfMode ? "\n" : "\r\n";
  std::string firstLine, qpLine;
  TLineBatch batch(*this);
  for (;;) {
    std::string_view line;
    if (FFirstLine) {
      firstLine = std::move(*FFirstLine);
      FFirstLine.reset();
      if (firstLine == ".") {
        vMsgEnd = true;
        break;
      }
      line = firstLine;
      if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    } else {
      // Base64 lines are data unless one is a boundary line ("-") or the end line ("."):
      // whole lines that start otherwise go to the decoder as one run.
      if (base64) {
        const std::string_view run = ReadRawLinesRun(delimiter.empty() ? "." : "-.");
        if (!run.empty()) {
          base64->Add(run);
          continue;
        }
      }
      line = ReadRawLnRFCView(vMsgEnd, terminator);
      if (vMsgEnd) break;
    }
    if (!delimiter.empty() && line.size() >= delimiter.size() && line[0] == '-' && line[1] == '-') {
      if (TextIsSame(line, delimiter)) {
        auto next = std::make_unique<TPxMessageDecoderMIME>(FOwner);
        if (!FOwner) next->MIMEBoundary = MIMEBoundary;
        result = std::move(next);
        break;
      }
      if (TextIsSame(line, closing)) {
        if (FOwner) FOwner->MIMEBoundary().Pop();
        break;
      }
    }
    switch (kind) {
      case TKind::Base64:
        base64->Add(line);
        break;
      case TKind::QuotedPrintable:
        qpLine.assign(line).append("\r\n");
        lineStream.SetPosition(0);
        lineStream.WriteBuffer(qpLine.data(), std::int64_t(qpLine.size()));
        lineStream.SetPosition(0);
        byteDecoder->Decode(&lineStream, std::int64_t(qpLine.size()));
        break;
      case TKind::BinHex:
        binHex->Feed(line);
        break;
      case TKind::None:
        if (lfMode) {
          out.Append(line);
          out.Append("\r\n");
        } else {
          if (firstWritten) out.Append("\r\n");
          out.Append(line);
          firstWritten = true;
        }
        break;
    }
  }
  if (base64) base64->Flush();
  if (byteDecoder) {
    end.D = nullptr;
    byteDecoder->DecodeEnd();
  }
  if (binHex) binHex->Finish();
  out.Flush();
  return result;
}

// ---- TPxMessageDecoderMIMEIgnore
// ------------------------------------------------------------------

void TPxMessageDecoderMIMEIgnore::ReadHeader() {
  FPartType = TPxMessageCoderPartType::mcptIgnore;
}

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderMIMEIgnore::ReadBody(TStream* destStream,
                                                                         bool& vMsgEnd) {
  (void)destStream;
  vMsgEnd = false;
  return nullptr;
}

// ---- TPxMessageDecoderInfoMIME
// --------------------------------------------------------------------

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderInfoMIME::CheckForStart(TPxMessage* sender,
                                                                            std::string_view line) {
  if (!sender) return nullptr;
  const std::string boundary = OwnerBoundary(sender);
  if (!boundary.empty() && line.size() >= boundary.size() + 2 && line[0] == '-' && line[1] == '-' &&
      TextIsSame(line.substr(2, boundary.size()), boundary)) {
    const std::string_view rest = line.substr(2 + boundary.size());
    if (rest.empty()) return std::make_unique<TPxMessageDecoderMIME>(sender);
    if (rest == "--") {
      sender->MIMEBoundary().Pop();
      return std::make_unique<TPxMessageDecoderMIMEIgnore>(sender);
    }
  }
  const std::string transferEncoding = OwnerContentTransferEncoding(sender);
  if (transferEncoding.empty()) return nullptr;
  const std::string encoding = ExtractHeaderItem(transferEncoding);
  if (IsMultipart(OwnerContentType(sender)) && !IsIdentityEncoding(encoding)) return nullptr;
  if (TextIsSame(encoding, "base64") || TextIsSame(encoding, "quoted-printable"))
    return std::make_unique<TPxMessageDecoderMIME>(sender, line);
  return nullptr;
}

// ---- TPxMessageEncoderMIME
// ------------------------------------------------------------------------

void TPxMessageEncoderMIME::Encode(TStream* src, TStream* dest) {
  src->SetPosition(0);
  TPxEncoderMIME encoder;
  // Whole lines of 57 bytes are read in blocks and written as 76 characters and CR LF each.
  constexpr std::size_t kLine = 57;
  constexpr std::size_t kLinesPerBlock = 1024;
  std::vector<std::uint8_t> in(kLine * kLinesPerBlock);
  std::vector<std::uint8_t> coded(kLinesPerBlock * 78);
  for (;;) {
    std::size_t got = 0;
    while (got < in.size()) {
      const std::int64_t n = src->Read(in.data() + got, std::int64_t(in.size() - got));
      if (n <= 0) break;
      got += std::size_t(n);
    }
    if (got == 0) break;
    std::size_t written = 0;
    for (std::size_t at = 0; at < got; at += kLine) {
      written +=
          encoder.EncodeBlock(in.data() + at, std::min(kLine, got - at), coded.data() + written);
      coded[written++] = '\r';
      coded[written++] = '\n';
    }
    PxCoder::WriteBytes(dest, coded.data(), written);
    if (got < in.size()) break;
  }
}

TPxMessageEncoderInfoMIME::TPxMessageEncoderInfoMIME() {
  FMessageEncoderClass = [] { return std::make_unique<TPxMessageEncoderMIME>(); };
}

void TPxMessageEncoderInfoMIME::InitializeHeaders(TPxMessage& message) {
  if (!message.ContentType().empty()) return;
  const TPxMessageParts& parts = message.MessageParts();
  if (parts.RelatedPartCount() > 0)
    message.SetContentType("multipart/related; type=\"multipart/alternative\"");
  else if (parts.AttachmentCount() > 0)
    message.SetContentType("multipart/mixed");
  else if (parts.TextPartCount() > 0)
    message.SetContentType("multipart/alternative");
}

// ---- TPxMIMEBoundaryStrings
// -----------------------------------------------------------------------

namespace {

// Uniform in [0, 1) from a value of the system's cryptographic source: a boundary must not be
// guessable.
double UnitOf(std::uint32_t random) {
  return double(random) / 4294967296.0;
}

char RandomCharOf(std::uint32_t random) {
  int v = int(UnitOf(random) * 61 + 1.5) + 47;  // 1 to 62, as the codes "0" to "z"
  if (v > 57) v += 7;
  if (v > 90) v += 6;
  return char(v);
}

}  // namespace

char TPxMIMEBoundaryStrings::GenerateRandomChar() {
  return RandomCharOf(PxCryptoRandomUInt32());
}

std::string TPxMIMEBoundaryStrings::GenerateBoundary() {
  // The values of all characters and of the position come from one request to the system.
  constexpr std::size_t kLength = 34;
  std::array<std::uint32_t, kLength + 1> random;
  PxCryptoRandomBytes(random.data(), sizeof random);
  std::string boundary(kLength, '0');
  for (std::size_t k = 0; k < kLength; ++k) boundary[k] = RandomCharOf(random[k]);
  const auto p = std::size_t(UnitOf(random[kLength]) * 32 + 1.5);  // 1 to 33, 1-based
  boundary[p - 1] = '=';
  boundary[p] = '_';
  return boundary;
}

// ---- file names
// -----------------------------------------------------------------------------------

std::string PxMessageCoderMIME::GetAttachmentFilename(std::string_view contentType,
                                                      std::string_view disposition) {
  std::string name = ExtractHeaderSubItem(disposition, "filename", TPxHeaderQuotingType::QuoteMIME);
  if (name.empty())
    name = ExtractHeaderSubItem(contentType, "name", TPxHeaderQuotingType::QuoteMIME);
  if (name.empty()) return name;
  return RemoveInvalidCharsFromFilename(PxCoderHeader::DecodeHeader(name));
}

std::string PxMessageCoderMIME::RemoveInvalidCharsFromFilename(std::string_view name) {
  return PxMessageCoder::SanitizeFilename(name);
}

}  // namespace Praxo
