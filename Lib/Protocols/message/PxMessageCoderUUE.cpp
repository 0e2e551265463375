#include "Protocols/message/PxMessageCoderUUE.h"

#include "Protocols/coders/PxCoderBinHex4.h"
#include "Protocols/coders/PxCoderQuotedPrintable.h"
#include "Protocols/coders/PxCoderUUE.h"
#include "Protocols/coders/PxCoderXXE.h"
#include "Protocols/message/PxResourceStringsMessage.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The encoded length of a line that carries count bytes: the count character and the groups.
std::size_t LineLength(std::size_t count) noexcept { return 1 + (count + 2) / 3 * 4; }

// Which format a first data line is in. "h" (45 bytes of XXE) and the backquote (an empty UUE
// line) say it at once; otherwise a line whose length fits only the XXE reading of its count is
// XXE, and any other count character of UUE is UUE. Short XXE files (their count characters
// are UUE counts as well) are thus told apart by their length.
enum class TFormat { None, UUE, XXE };
TFormat FormatOf(std::string_view line) {
  const auto first = static_cast<unsigned char>(line[0]);
  if (first == 'h') return TFormat::XXE;
  if (first == '`') return TFormat::UUE;
  const bool uueCount = first >= 32 && first <= 85;
  const std::uint8_t xxeCount = PxCoderXXE::GXXEDecodeTable()[first];
  const bool fitsXXE = xxeCount < 64 && line.size() == LineLength(xxeCount);
  if (fitsXXE) {
    const std::size_t uueLength = LineLength(std::size_t(first - 32) & 63);
    if (!uueCount || (line.size() != uueLength && line.size() != uueLength + 1))
      return TFormat::XXE;
  }
  return uueCount ? TFormat::UUE : TFormat::None;
}

}  // namespace

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderInfoUUE::CheckForStart(TPxMessage* sender,
                                                                           std::string_view line) {
  if (line.size() < 10 || !TextIsSame(line.substr(0, 6), "begin ") || line[9] != ' ' ||
      !IsDigit(line[6]) || !IsDigit(line[7]) || !IsDigit(line[8]))
    return nullptr;
  auto decoder = std::make_unique<TPxMessageDecoderUUE>(sender);
  decoder->FFilename =
      PxMessageCoder::SanitizeFilename(PxMessageCoder::FileNameFromLine(line.substr(10)));
  decoder->FPartType = TPxMessageCoderPartType::mcptAttachment;
  return decoder;
}

std::unique_ptr<TPxMessageDecoder> TPxMessageDecoderUUE::ReadBody(TStream* destStream,
                                                                  bool& vMsgEnd) {
  vMsgEnd = false;
  // Lines are taken as bytes (the 8-bit reading of the body).
  std::string line = ReadRawLnRFC(vMsgEnd);
  if (vMsgEnd || line.empty()) return nullptr;
  std::unique_ptr<TPxDecoder4to3> decoder;
  switch (FormatOf(line)) {
    case TFormat::UUE:
      decoder = std::make_unique<TPxDecoderUUE>();
      FCodingType = "UUE";
      break;
    case TFormat::XXE:
      decoder = std::make_unique<TPxDecoderXXE>();
      FCodingType = "XXE";
      break;
    case TFormat::None:
      throw EPxException(LoadResString(PxResourceStringsMessage::RSUnrecognizedUUEEncodingScheme));
  }
  const std::string fill(1, decoder->FillChar());
  decoder->DecodeBegin(destStream);
  struct TEnd {
    TPxDecoder* D;
    ~TEnd() { D->DecodeEnd(); }
  } end{decoder.get()};
  TMemoryStream lineStream;  // one line at a time, its memory kept from line to line
  for (;;) {
    const std::string_view trimmed = TrimView(line);
    if (TextIsSame(trimmed, "end")) break;
    if (!trimmed.empty() && line != fill) {
      lineStream.SetPosition(0);
      lineStream.WriteBuffer(line.data(), std::int64_t(line.size()));
      lineStream.SetSize(std::int64_t(line.size()));
      lineStream.SetPosition(0);
      decoder->Decode(&lineStream, std::int64_t(line.size()));
    }
    line = ReadRawLnRFC(vMsgEnd);
    if (vMsgEnd) break;
  }
  return nullptr;
}

void TPxMessageEncoderUUEBase::Encode(TStream* src, TStream* dest) {
  src->SetPosition(0);
  auto encoder = FEncoderClass();
  const std::string begin =
      "begin " + std::to_string(PermissionCode()) + " " + Filename() + "\r\n";
  dest->WriteBuffer(begin.data(), std::int64_t(begin.size()));
  // Lines are collected and written in blocks.
  TMemoryStream lines;
  const std::int64_t size = src->Size();
  while (src->Position() < size) {
    encoder->Encode(src, &lines, 45);
    lines.WriteBuffer("\r\n", 2);
    if (lines.Size() >= 64 * 1024) {
      dest->WriteBuffer(lines.Memory(), lines.Size());
      lines.SetSize(0);
    }
  }
  const std::string tail = std::string(1, encoder->FillChar()) + "\r\nend\r\n";
  lines.WriteBuffer(tail.data(), std::int64_t(tail.size()));
  dest->WriteBuffer(lines.Memory(), lines.Size());
}

TPxMessageEncoderUUE::TPxMessageEncoderUUE() {
  FEncoderClass = [] { return std::make_unique<TPxEncoderUUE>(); };
}

TPxMessageEncoderXXE::TPxMessageEncoderXXE() {
  FEncoderClass = [] { return std::make_unique<TPxEncoderXXE>(); };
}

TPxMessageEncoderInfoUUE::TPxMessageEncoderInfoUUE() {
  FMessageEncoderClass = [] { return std::make_unique<TPxMessageEncoderUUE>(); };
}

TPxMessageEncoderInfoXXE::TPxMessageEncoderInfoXXE() {
  FMessageEncoderClass = [] { return std::make_unique<TPxMessageEncoderXXE>(); };
}

void TPxMessageEncoderQuotedPrintable::Encode(TStream* src, TStream* dest) {
  TPxEncoderQuotedPrintable encoder;
  encoder.Encode(src, dest, -1);
}

void TPxMessageEncoderBinHex4::Encode(TStream* src, TStream* dest) {
  TPxEncoderBinHex4 encoder;
  encoder.SetFileName(Filename());
  encoder.Encode(src, dest, -1);
}

TPxMessageEncoderInfoQuotedPrintable::TPxMessageEncoderInfoQuotedPrintable() {
  FMessageEncoderClass = [] { return std::make_unique<TPxMessageEncoderQuotedPrintable>(); };
}

TPxMessageEncoderInfoBinHex4::TPxMessageEncoderInfoBinHex4() {
  FMessageEncoderClass = [] { return std::make_unique<TPxMessageEncoderBinHex4>(); };
}

}  // namespace Praxo
