// The SMTP server's readers of client input: the DATA reader and the MAIL, RCPT and BDAT
// parameter parsers. The DATA reader ends only at CR LF "." CR LF: fed whole or byte by byte it
// takes the same bytes and gives the same message; what it gives never holds the terminator
// line; a message it gives, dot-stuffed again, reads back to itself. The parsers never raise and
// a BDAT size they accept is never negative.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxSMTPServer.h"

using namespace Praxo;

namespace {

struct Read {
  std::string Out;
  std::size_t Taken = 0;
  bool Done = false;
};

Read Whole(std::string_view in) {
  Read r;
  TPxSMTPDataReader reader;
  r.Taken = reader.Feed(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                        [&](const std::uint8_t* p, std::size_t n) { r.Out.append(reinterpret_cast<const char*>(p), n); });
  r.Done = reader.Done();
  return r;
}

Read ByteByByte(std::string_view in) {
  Read r;
  TPxSMTPDataReader reader;
  for (std::size_t i = 0; i < in.size() && !reader.Done(); ++i) {
    r.Taken += reader.Feed(reinterpret_cast<const std::uint8_t*>(in.data() + i), 1,
                           [&](const std::uint8_t* p, std::size_t n) { r.Out.append(reinterpret_cast<const char*>(p), n); });
  }
  r.Done = reader.Done();
  return r;
}

// The sender's side (RFC 5321 4.5.2): a dot doubled at the start of each line, then the end.
std::string Stuff(const std::string& message) {
  std::string out;
  bool lineStart = true;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (lineStart && message[i] == '.') out += '.';
    out += message[i];
    lineStart = message[i] == '\n' && i > 0 && message[i - 1] == '\r';
  }
  return out + ".\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  std::string_view in = PraxoFuzz::AsText(data, size);
  Read whole = Whole(in);
  Read bytes = ByteByByte(in);
  PraxoFuzz::Check(whole.Taken == bytes.Taken && whole.Out == bytes.Out && whole.Done == bytes.Done,
                   "whole and byte-by-byte reads agree", in);
  PraxoFuzz::Check(whole.Taken <= size, "the reader takes only what it got", in);
  if (whole.Done) {
    PraxoFuzz::Check(whole.Taken >= 3 && in.substr(whole.Taken - 3, 3) == ".\r\n",
                     "the message ends at its terminator", in);
    Read again = Whole(Stuff(whole.Out));
    PraxoFuzz::Check(again.Done && again.Out == whole.Out, "a message stuffed again reads back", in);
  }

  TPxSMTPPath path = PxSMTPSplitPath(in);
  PraxoFuzz::Check(path.Path.find(' ') == std::string::npos, "a path is one word", in);
  TStringList params;
  SplitDelimitedString(in, params, ' ', true);
  TPxSMTPBDatParams bdat = PxSMTPParseBDat(params);
  PraxoFuzz::Check(!bdat.SizeValid || bdat.Size >= 0, "a BDAT size is never negative", in);
  PraxoFuzz::Check(PxSMTPTraceText(in).find_first_of("\r\n") == std::string::npos,
                   "a trace text holds no line break", in);
  return 0;
}
