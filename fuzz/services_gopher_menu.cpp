// The Gopher client's answer readers: the input is a server's whole answer, read through a stream
// IO handler as a plain menu, a Gopher+ menu, an extended menu and a Gopher+ file. Every item
// must hold fields without TAB or line breaks, an extended item's block must begin with its
// "+INFO: " line, and a menu can never hold more items than the answer has lines.
#include "FuzzCommon.h"
#include "Protocols/services/PxGopher.h"
#include "core/PxIOHandlerStream.h"
#include "rtl/PxStreams.h"

using namespace Praxo;

namespace {

void CheckMenu(const TPxGopherMenu& menu, std::string_view input, bool extended) {
  std::size_t lines = 1;
  for (char c : input) lines += c == '\n';
  PraxoFuzz::Check(static_cast<std::size_t>(menu.Count()) <= lines, "more items than lines", input);
  for (int i = 0; i < menu.Count(); ++i) {
    TPxGopherMenuItem& item = *menu.Items(i);
    for (const std::string* field : {&item.Title(), &item.Selector(), &item.Server()})
      PraxoFuzz::Check(field->find_first_of("\t\n") == std::string::npos,
                       "a field holding a TAB or LF", input);
    if (extended)
      PraxoFuzz::Check(item.GopherBlock().Count() > 0 &&
                           item.GopherBlock()[0].rfind("+INFO: ", 0) == 0,
                       "an extended item without its +INFO line", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > PraxoFuzz::MaxInput) return 0;
  const std::string_view input = PraxoFuzz::AsText(data, size);
  for (int kind = 0; kind < 4; ++kind) {
    TStringStream answer{std::string(input)};
    TMemoryStream request;
    TPxIOHandlerStream io(&answer, &request);
    TPxGopher gopher;
    gopher.SetIOHandler(&io);
    gopher.SetMaxItems(10000);
    try {
      if (kind == 0) CheckMenu(*gopher.GetMenu("/"), input, false);
      if (kind == 1) CheckMenu(*gopher.GetMenu("/", true), input, false);
      // Only a "+" answer is an extended menu; any other is read as a plain one.
      if (kind == 2) CheckMenu(*gopher.GetExtendedMenu("/"), input, input.starts_with('+'));
      if (kind == 3) {
        TMemoryStream file;
        gopher.GetTextFile("/", file, true);
      }
    } catch (const std::exception&) {
      // A refused answer (a Gopher+ error, an overlong line, the item limit) is a fine outcome.
    }
  }
  return 0;
}
