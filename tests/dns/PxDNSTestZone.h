// Helper of the DNS server tests: zone text as the lines the server loads.
#pragma once

#include <sstream>
#include <string>

#include "rtl/PxStrings.h"

namespace PxDNSTest {

// One entry per line of the text (split at "\n").
inline Praxo::TStringList ZoneLines(const std::string& text) {
  Praxo::TStringList lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.Add(line);
  return lines;
}

}  // namespace PxDNSTest
