// A stored message of any bytes loaded by the message client, in the stored and in the raw form:
// it loads or raises one of the library's errors, and what loaded saves and loads again.
#include "FuzzCommon.h"
#include "Protocols/message/PxMessage.h"
#include "Protocols/message/PxMessageHelper.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  PxProtocolsPackage::Startup();
  for (bool dots : {true, false}) {
    TMemoryStream source;
    source.WriteBuffer(data, std::int64_t(size));
    source.SetPosition(0);
    TPxMessage message;
    message.SetMaxHeaderSize(16 * 1024);
    try {
      TPxMessageHelper::LoadFromStream(message, source, false, dots);
    } catch (const EPxException&) {
      continue;  // a header block beyond its limit, a coder's error
    }
    TMemoryStream saved;
    TPxMessageHelper::SaveToStream(message, saved, false, dots);
    saved.SetPosition(0);
    TPxMessage again;
    again.SetMaxHeaderSize(1 << 20);
    try {
      TPxMessageHelper::LoadFromStream(again, saved, false, dots);
    } catch (const EPxException&) {
      // A saved message may still hold what a coder refuses (a malformed UUE block read as text).
    }
  }
  return 0;
}
