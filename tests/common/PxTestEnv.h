// Environment settings a test changes for its own duration (locale variables, TZ).
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace PxTest {

/// Sets (or, with nullptr, removes) an environment variable and puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    Set(value);
  }
  ~ScopedEnv() { Set(FOld ? FOld->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const char* value) {
    if (value)
      setenv(FName.c_str(), value, 1);
    else
      unsetenv(FName.c_str());
  }
  std::string FName;
  std::optional<std::string> FOld;
};

/// Runs the test in a time zone ("Europe/Berlin", "EST5EDT", ...) and restores the old one.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) : FEnv("TZ", zone) { tzset(); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  /// Members go in reverse order: FEnv restores TZ first, then FTzset makes it take effect.
  struct TTzset {
    ~TTzset() { tzset(); }
  } FTzset;
  ScopedEnv FEnv;
};

}  // namespace PxTest
