// Stored messages as other programs read them.
#pragma once

#include <string>
#include <string_view>

namespace PxTest {

/// A message in its stored form (dot-stuffed, ending in a line holding only ".") as a plain mail
/// file: the doubled dots undone and the end line dropped.
inline std::string MailForm(const std::string& stored) {
  std::string out;
  std::size_t from = 0;
  while (from < stored.size()) {
    std::size_t end = stored.find('\n', from);
    end = end == std::string::npos ? stored.size() : end + 1;
    std::string_view line(stored.data() + from, end - from);
    if (line == ".\r\n" && end == stored.size()) break;
    if (line.starts_with("..")) line.remove_prefix(1);
    out += line;
    from = end;
  }
  return out;
}

}  // namespace PxTest
