// Message texts ("resource strings"): named constant texts looked up each time they are used,
// so that an application can install a lookup that translates them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Praxo {

/// One message text: its name (the constant's identifier) and the library's own text.
struct TPxResourceString {
  std::string_view Name;
  std::string_view Text;
};

/// An application's lookup: gets the name and the library's text, returns a replacement text or
/// nothing to keep the library's own.
using TPxResourceStringLookup =
    std::function<std::optional<std::string>(std::string_view name, std::string_view text)>;

/// Installs (or, with an empty function, removes) the lookup; safe to call from any thread.
void PxSetResourceStringLookup(TPxResourceStringLookup lookup);

/// The text of a message as the application's lookup gives it now (never cached).
std::string LoadResString(const TPxResourceString& text);

}  // namespace Praxo
