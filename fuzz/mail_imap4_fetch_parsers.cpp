// What a server sends in FETCH and SEARCH responses: any line goes through the FETCH line parser
// and the reader of what follows a literal, and any text through the envelope and body
// structure parsers (which either read it or raise EPxReplyIMAP4Error, with every part number
// made of its parent's and no parent index past the part) and the search result reader.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxIMAP4Parts.h"
#include "Protocols/message/PxMessage.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);

  TPxIMAPLineStruct ls;
  PxIMAP4Parts::ParseLastCmdResult(ls, input, "FETCH", {});
  PxIMAP4Parts::ParseLastCmdResult(ls, input, "FETCH", {"BODYSTRUCTURE", "RFC822.SIZE"});
  PraxoFuzz::Check(ls.ByteCount >= -1, "a negative literal count", input);
  PxIMAP4Parts::ParseLastCmdResultButAppendInfo(ls, input);
  std::string raw;
  try {
    PxIMAP4Parts::FindFetchItem(input, "ENVELOPE", raw);
  } catch (const EPxReplyIMAP4Error&) {
  }

  TPxMessage message;
  try {
    PxIMAP4Parts::ParseEnvelopeResult(message, input);
  } catch (const EPxReplyIMAP4Error&) {
  }
  TPxImapMessageParts parts;
  try {
    PxIMAP4Parts::ParseBodyStructureResult(input, &message.MessageParts(), &parts);
  } catch (const EPxReplyIMAP4Error&) {
  }
  for (int i = 0; i < parts.Count(); ++i) {
    const TPxImapMessagePart& part = *parts.Items(i);
    PraxoFuzz::Check(part.ParentPart < i, "a parent after its child", input);
    if (part.ParentPart >= 0) {
      const std::string& parent = parts.Items(part.ParentPart)->ImapPartNumber;
      PraxoFuzz::Check(part.ImapPartNumber.starts_with(parent), "a number not under its parent",
                       input);
    }
  }

  TPxMailBox box;
  TStrings lines;
  lines.Add(input);
  PxIMAP4Parts::ParseSearchResult(box, lines);
  TStrings tokens;
  PxIMAP4Parts::ParseIntoParts(input, tokens);
  return 0;
}
