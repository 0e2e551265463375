// The Gopher client's answer readers: the input is a server's whole answer, read through a stream
// IO handler as a plain menu, a Gopher+ menu, an extended menu and a Gopher+ file. Every item
// must hold fields without TAB or line breaks, an extended item's block must begin with its
// "+INFO: " line, a menu can never hold more items than the answer has lines, and a plain menu's
// items are what its lines give one by one.
#include <memory>
#include <string>
#include <vector>

#include "FuzzCommon.h"
#include "Protocols/services/PxGopher.h"
#include "core/PxIOHandlerStream.h"
#include "rtl/PxStreams.h"
#include "system/PxGlobal.h"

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

// A plain menu holds what its lines give one by one: each line up to its LF (without a CR at
// its end, made UTF-8) up to the "." line, and at the close the bytes after the last LF.
void CheckAgainstLines(const TPxGopherMenu& menu, std::string_view input) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < input.size();) {
    const std::size_t lf = input.find('\n', at);
    std::string_view line = input.substr(at, lf == std::string_view::npos ? lf : lf - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == ".") break;
    lines.push_back(SanitizeUTF8(line));
    at = lf == std::string_view::npos ? input.size() : lf + 1;
  }
  PraxoFuzz::Check(static_cast<std::size_t>(menu.Count()) == lines.size(),
                   "a menu of another count of items than lines", input);
  for (int i = 0; i < menu.Count(); ++i) {
    const TPxGopherMenuItem& item = *menu.Items(i);
    std::unique_ptr<TPxGopherMenuItem> expected(
        TPxGopher::MenuItemFromString(lines[static_cast<std::size_t>(i)], nullptr));
    PraxoFuzz::Check(item.ItemType() == expected->ItemType() &&
                         item.Title() == expected->Title() &&
                         item.Selector() == expected->Selector() &&
                         item.Server() == expected->Server() && item.Port() == expected->Port() &&
                         item.GopherPlusItem() == expected->GopherPlusItem(),
                     "an item other than its line alone gives", input);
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
      if (kind == 0) {
        const std::unique_ptr<TPxGopherMenu> menu = gopher.GetMenu("/");
        CheckMenu(*menu, input, false);
        CheckAgainstLines(*menu, input);
      }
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
