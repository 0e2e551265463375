// Syslog datagrams from the network: any bytes parsed into a message, which is written again.
#include "FuzzCommon.h"
#include "Protocols/netservices/PxSysLogMessage.h"
#include "system/PxGlobal.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  TPxSysLogMessage message;
  message.ReadFromBytes(TPxBytes(data, data + size), "192.0.2.1");
  PraxoFuzz::Check(message.RawMessage().size() <= 4 * 1024, "raw message past 1024 bytes");
  PraxoFuzz::Check(message.Pri() <= 191, "PRI out of range");
  PraxoFuzz::Check(message.Hostname().find(' ') == std::string::npos, "host name with a space",
                   message.Hostname());
  std::string encoded = message.EncodeMessage();
  PraxoFuzz::Check(UTF8Length(encoded) <= 1024, "encoded past 1024 characters");
  // What the message wrote reads back with the same PRI and MSG part.
  TPxSysLogMessage again;
  again.SetRawMessage(encoded);
  PraxoFuzz::Check(again.Pri() == message.Pri(), "PRI read back", encoded);
  // A message cut to the longest length loses the end of its MSG part.
  if (UTF8Length(encoded) < PxSysLogMessage::MaxMessageLength)
    PraxoFuzz::Check(again.Msg().Text() == message.Msg().Text(), "MSG part read back", encoded);
  return 0;
}
