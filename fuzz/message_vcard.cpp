// The vCard reader: any text as the lines of a card, and the ISO 8601 readers on the text.
#include <cmath>

#include "FuzzCommon.h"
#include "Protocols/message/PxVCard.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view text = PraxoFuzz::AsText(data, size);
  TStringList lines;
  lines.SetText(text);
  // Reading never raises; the raw form holds only lines of the input, none of them empty.
  TPxVCard card;
  card.ReadFromStrings(lines);
  PraxoFuzz::Check(card.RawForm().Count() <= lines.Count(), "raw form longer than the input");
  for (const std::string& line : card.RawForm())
    PraxoFuzz::Check(!line.empty(), "empty line in the raw form", text);
  PraxoFuzz::Check(std::isfinite(card.BirthDay()), "BirthDay", text);
  PraxoFuzz::Check(std::isfinite(card.VCardVersion()), "VCardVersion", text);

  TPxISO8601DateComps date;
  TPxISO8601TimeComps time;
  (void)PxVCard::ParseISO8601Date(text, date);
  (void)PxVCard::ParseISO8601Time(text, time);
  (void)PxVCard::ParseISO8601DateTime(text, date, time);
  (void)PxVCard::ParseISO8601DateAndOrTime(text, date, time);
  PraxoFuzz::Check(std::isfinite(PxVCard::ParseDateTimeStamp(text)), "ParseDateTimeStamp", text);
  return 0;
}
