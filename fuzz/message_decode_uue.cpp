// The UUE/XXE message decoder over any body after a "begin" line: it decodes or raises one of
// its own errors, and what it decodes comes back through the encoder of its format.
#include "FuzzCommon.h"
#include "Protocols/coders/PxCoder00E.h"
#include "Protocols/message/PxMessageCoderUUE.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

TPxBytes DecodeBody(const std::string& body, std::string* codingType) {
  auto decoder = TPxMessageDecoderList::CheckForStart(nullptr, "begin 644 fuzz.bin");
  PraxoFuzz::Check(decoder != nullptr, "begin line not claimed");
  auto src = std::make_unique<TMemoryStream>();
  src->WriteBuffer(body.data(), std::int64_t(body.size()));
  src->SetPosition(0);
  decoder->SetSourceStream(src.release());
  TMemoryStream out;
  bool end = false;
  decoder->ReadBody(&out, end);
  if (codingType) *codingType = static_cast<TPxMessageDecoderUUE&>(*decoder).CodingType();
  return TPxBytes(out.Memory(), out.Memory() + out.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  TPxBytes decoded;
  std::string codingType;
  try {
    decoded = DecodeBody(body, &codingType);
  } catch (const EPxInvalidLineCount&) {
    return 0;  // a count character outside the alphabet
  } catch (const EPxException&) {
    return 0;  // "Unrecognized UUE encoding scheme."
  }
  if (codingType.empty()) return 0;
  auto encoder = TPxMessageEncoderList::ByName(codingType)->MessageEncoderClass()();
  TMemoryStream src, encoded;
  src.WriteBuffer(decoded.data(), std::int64_t(decoded.size()));
  src.SetPosition(0);
  encoder->Encode(&src, &encoded);
  std::string text(reinterpret_cast<const char*>(encoded.Memory()), std::size_t(encoded.Size()));
  text.erase(0, text.find('\n') + 1);
  // Bodies are read in transmission form: a line that begins with "." gets another one.
  std::string stuffed;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (text[at] == '.') stuffed += '.';
    stuffed.append(text, at, next - at);
    at = next;
  }
  text = stuffed;
  std::string again;
  PraxoFuzz::Check(DecodeBody(text, &again) == decoded, "encoded data does not read back", text);
  PraxoFuzz::Check(again == codingType, "format not recognised again", text);
  return 0;
}
