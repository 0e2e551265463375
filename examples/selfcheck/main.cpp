// The platform layer's self-check: exercises a few of its services and prints what it found.
#include <cstdio>
#include <ctime>
#include <string>

#include "rtl/PxSysUtils.h"
#include "system/PxGlobal.h"
#include "system/PxStack.h"
#include "system/PxTextEncoding.h"

int main() {
  using namespace Praxo;
  int failures = 0;
  // A failed check is counted and marked but does not stop the run, so one pass reports every
  // mismatch; the count decides the exit status.
  auto check = [&](bool ok, const char* what, const std::string& found) {
    std::printf("%-10s %s%s\n", what, found.c_str(), ok ? "" : "  <- unexpected");
    if (!ok) ++failures;
  };

  std::printf("Praxo %s\n", GetPraxoVersion().c_str());

  try {
    PX_ASSERT(false);
    // Reached only if the assertion did not throw; this failure shows in the final verdict without
    // a line of its own.
    ++failures;
  } catch (const EAssertionFailed& e) {
    check(true, "assertion", e.Message());
  }

  std::string line = "RETR /pub/file.txt";
  // Fetch must also shorten line in place, so both the returned word and the remainder are
  // checked.
  std::string command = Fetch(line);
  check(command == "RETR" && line == "/pub/file.txt", "fetch", command + " | " + line);

  // "Grüße" through code page 1252 and back.
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e";
  auto cp1252 = PraxoTextEncoding(1252);
  TPxBytes bytes = ToBytes(text, cp1252);
  std::string back = BytesToString(bytes, cp1252);
  // Seven UTF-8 bytes must become five, since ü and ß take two each in UTF-8 but one in code page
  // 1252.
  check(bytes.size() == 5 && back == text, "cp1252",
        text + " -> " + std::to_string(bytes.size()) + " bytes -> " + back);

  TDateTime now = UnixSecondsToDateTime(std::time(nullptr));
  // The formatter takes local time, hence the conversion from UTC first.
  std::string http = LocalDateTimeToHttpStr(UTCTimeToLocalTime(now));
  // An HTTP date has a fixed length of 29, with GMT at offsets 26 to 28.
  check(http.size() == 29 && http.compare(26, 3, "GMT") == 0, "http date", http);

  std::string v6 = TPxStack::MakeCanonicalIPv6Address("2001:db8::1");
  check(v6 == "2001:0DB8:0000:0000:0000:0000:0000:0001", "ipv6", v6);
  // Host name and address differ per machine, so they are printed without being judged.
  check(true, "host", GStack.HostName() + " " + GStack.LocalAddress());

  std::printf("self-check: %s\n", failures ? "FAILED" : "ok");
  return failures ? 1 : 0;
}
