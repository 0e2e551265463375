// A BinHex part of a MIME message: its body, read line by line and decoded as it streams, gives
// what the BinHex byte decoder gives on the body's text as a whole: the same bytes, or an error
// of the same class.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/coders/PxCoderBinHex4.h"
#include "Protocols/message/PxMessageCoderMIME.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

struct TResult {
  std::string Bytes;
  std::string Error;  // the class of the exception, if one was raised
};

TResult ThroughPart(const std::string& body) {
  TResult r;
  TPxMessageDecoderMIME decoder(nullptr);
  decoder.Headers().Add("Content-Type=application/mac-binhex40");
  auto* src = new TMemoryStream;
  src->WriteBuffer(body.data(), std::int64_t(body.size()));
  src->SetPosition(0);
  decoder.SetSourceStream(src);
  TMemoryStream out;
  bool end = false;
  try {
    decoder.ReadBody(&out, end);
  } catch (const Exception& e) {
    r.Error = e.ClassName();
  }
  r.Bytes.assign(reinterpret_cast<const char*>(out.Memory()), std::size_t(out.Size()));
  return r;
}

// The body's lines as the part reader sees them (CR LF ends a line, the "." line ends the
// message, a leading ".." loses one "."), joined into one text for the byte decoder.
TResult AsWhole(const std::string& body) {
  std::string text;
  for (std::size_t at = 0; at < body.size();) {
    std::size_t end = body.find("\r\n", at);
    const std::size_t next = end == std::string::npos ? body.size() : end + 2;
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + at, end - at);
    if (line == ".") break;
    if (line.size() >= 2 && line[0] == '.' && line[1] == '.') line.remove_prefix(1);
    text += line;
    at = next;
  }
  TResult r;
  TMemoryStream in, out;
  in.WriteBuffer(text.data(), std::int64_t(text.size()));
  in.SetPosition(0);
  TPxDecoderBinHex4 decoder;
  decoder.DecodeBegin(&out);
  try {
    decoder.Decode(&in);
  } catch (const Exception& e) {
    r.Error = e.ClassName();
  }
  decoder.DecodeEnd();
  if (r.Error.empty())
    r.Bytes.assign(reinterpret_cast<const char*>(out.Memory()), std::size_t(out.Size()));
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string body(reinterpret_cast<const char*>(data), size);
  const TResult part = ThroughPart(body);
  const TResult whole = AsWhole(body);
  PraxoFuzz::Check(part.Error == whole.Error, "the part and the byte decoder disagree on errors",
                   body);
  if (part.Error.empty())
    PraxoFuzz::Check(part.Bytes == whole.Bytes, "the part decodes other bytes", body);
  return 0;
}
