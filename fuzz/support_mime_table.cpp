// TPxMimeTable filled from lines of text, then looked up and written back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>

#include "FuzzCommon.h"
#include "Protocols/support/PxGlobalProtocolsMimeTable.h"

using namespace Praxo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  FuzzedDataProvider input(data, size);
  char separator =
      input.ConsumeBool() ? '=' : static_cast<char>(input.ConsumeIntegral<std::uint8_t>());
  std::string fileName = input.ConsumeRandomLengthString(64);
  TStringList lines;
  lines.SetText(input.ConsumeRemainingBytesAsString());

  TPxMimeTable table(false);
  table.SetLoadTypesFromOS(false);
  table.LoadFromStrings(&lines, separator);
  bool loaded = table.Count() > 0;
  std::string type = table.GetFileMIMEType(fileName);  // an empty table fills itself here
  (void)table.GetDefaultFileExt(type);
  (void)table.GetDefaultFileExt(fileName);
  int count = table.Count();
  TStringList saved;
  table.SaveToStrings(&saved, separator);
  PraxoFuzz::Check(saved.Count() == count, "SaveToStrings lost entries");
  // What was saved loads again into the same table, when every extension came from the lines
  // (split at the separator, so they hold none; the built-in ones may), the separator is neither
  // the "." every extension begins with nor a letter (extensions are stored in lower case), and
  // no saved line is cut by a line break.
  bool oneLineEach =
      loaded && separator != '.' && !std::isalpha(static_cast<unsigned char>(separator));
  for (int i = 0; i < saved.Count(); ++i)
    if (saved[i].find_first_of("\r\n") != std::string::npos) oneLineEach = false;
  if (oneLineEach) {
    TStringList resaved;
    TStringList reread;
    reread.SetText(saved.Text());
    TPxMimeTable again(false);
    again.SetLoadTypesFromOS(false);
    again.LoadFromStrings(&reread, separator);
    again.SaveToStrings(&resaved, separator);
    PraxoFuzz::Check(resaved.Text() == saved.Text(), "a saved table loads differently");
  }
  return 0;
}
