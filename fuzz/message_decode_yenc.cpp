// The yEnc message decoder over any "=ybegin" line and body: it decodes or raises one of its
// own errors, and what it decodes comes back through the encoder.
#include "FuzzCommon.h"
#include "Protocols/message/PxMessageCoderYenc.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

TPxBytes DecodeBody(std::string_view first, const std::string& body) {
  auto decoder = TPxMessageDecoderList::CheckForStart(nullptr, first);
  if (!decoder) return {};
  auto src = std::make_unique<TMemoryStream>();
  src->WriteBuffer(body.data(), std::int64_t(body.size()));
  src->SetPosition(0);
  decoder->SetSourceStream(src.release());
  TMemoryStream out;
  bool end = false;
  decoder->ReadBody(&out, end);
  return TPxBytes(out.Memory(), out.Memory() + out.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t lineEnd = input.find('\n');
  const std::string first = "=ybegin " + input.substr(0, lineEnd);
  const std::string body = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
  TPxBytes decoded;
  try {
    decoded = DecodeBody(first, body);
  } catch (const EPxMessageYencException&) {
    return 0;  // size, CRC or corruption
  } catch (const EConvertError&) {
    return 0;  // a size, line or part that is no number
  }
  auto encoder = TPxMessageEncoderList::ByName("yEnc")->MessageEncoderClass()();
  encoder->SetFilename("f");
  TMemoryStream src, encoded;
  src.WriteBuffer(decoded.data(), std::int64_t(decoded.size()));
  src.SetPosition(0);
  encoder->Encode(&src, &encoded);
  std::string text(reinterpret_cast<const char*>(encoded.Memory()), std::size_t(encoded.Size()));
  const std::string header = text.substr(0, text.find("\r\n"));
  PraxoFuzz::Check(DecodeBody(header, text.substr(text.find('\n') + 1)) == decoded,
                   "encoded data does not read back", text);
  return 0;
}
