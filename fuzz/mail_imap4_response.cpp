// The IMAP4 client's response reader over a stream of any bytes: a greeting, then commands whose
// responses come from the input, read in normal and in single-line mode with a small response
// bound. Every response reads or raises one of the library's errors; a read response has a
// response word for its code.
#include "FuzzCommon.h"
#include "Protocols/mail/PxIMAP4.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "core/PxIOHandlerStream.h"
#include "rtl/PxStreams.h"
#include "rtl/PxSysUtils.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > PraxoFuzz::MaxInput) return 0;
  PxProtocolsPackage::Startup();
  const std::uint8_t mode = data[0];
  TMemoryStream input;
  input.WriteBuffer(data + 1, std::int64_t(size - 1));
  input.SetPosition(0);
  TMemoryStream output;
  TPxIOHandlerStream handler(&input, &output, false);
  TPxIMAP4 imap;
  imap.SetIOHandler(&handler);
  imap.SetMaxResponseSize(mode & 1 ? 4096 : 1 << 20);
  imap.SetMilliSecsToWaitToClearBuffer(0);
  handler.Open();
  const std::vector<std::string> expected[] = {{}, {"FETCH"}, {"LIST", "BYE"}, {"OK", "EXISTS"}};
  try {
    imap.GetResponse();
    for (int i = 0; i < 64 && imap.Connected(); ++i) {
      const std::vector<std::string>& words = expected[(mode >> 1) % 4];
      const bool singleLine = (mode >> 3) & 1;
      const std::string code = imap.SendCmd("NOOP", words, singleLine, (mode >> 4) & 1);
      PraxoFuzz::Check(PxReplyIMAP4::TaggedReplyIndex(code) >= 0, "code is no response word",
                       code);
    }
  } catch (const Exception&) {
    // A malformed or oversized response, an unexpected BYE, the end of the input.
  }
  imap.SetIOHandler(static_cast<TPxIOHandler*>(nullptr));
  return 0;
}
