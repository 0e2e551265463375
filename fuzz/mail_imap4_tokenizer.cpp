// Response lines from a peer split into bare words, quoted strings and groups: any line gives as
// many tokens with brackets kept as without, none longer than the line; a quoted string of any
// text reads back as that one text; the flag readers take any text.
#include <string>

#include "FuzzCommon.h"
#include "Protocols/mail/PxIMAP4Text.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);

  TStrings stripped, kept;
  PxIMAP4Text::ParseIntoBrackettedQuotedAndUnquotedParts(input, stripped, false);
  PxIMAP4Text::ParseIntoBrackettedQuotedAndUnquotedParts(input, kept, true);
  PraxoFuzz::Check(stripped.Count() == kept.Count(), "keeping brackets changed the token count",
                   input);
  for (int i = 0; i < kept.Count(); ++i) {
    PraxoFuzz::Check(kept[i].size() <= input.size(), "a token longer than the line", input);
    PraxoFuzz::Check(stripped[i].size() <= kept[i].size(), "a stripped token grew", input);
  }

  TStrings quoted;
  PxIMAP4Text::ParseIntoBrackettedQuotedAndUnquotedParts(PxIMAP4Text::IMAPQuotedString(input),
                                                         quoted, false);
  PraxoFuzz::Check(quoted.Count() == 1 && quoted[0] == input, "a quoted string reads otherwise",
                   input);

  TPxMessageFlagsSet flags;
  PxIMAP4Text::ParseMessageFlagString(input, flags);
  TPxMessageFlagsSet again;
  PxIMAP4Text::ParseMessageFlagString(PxIMAP4Text::MessageFlagSetToStr(flags), again);
  flags.Exclude(TPxMessageFlags::mfRecent);
  PraxoFuzz::Check(again.Bits() == flags.Bits(), "flag words read back otherwise", input);
  TPxMailBoxAttributesSet attributes;
  PxIMAP4Text::ParseMailBoxAttributeString(input, attributes);
  return 0;
}
