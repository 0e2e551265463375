/*
 * Keeps one process-wide lookup behind a reader-writer lock and asks it for each message, falling
 * back to the text in the constant.
 */
#include "rtl/PxResString.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace Praxo {
namespace {

std::shared_mutex& LookupLock() {
  static std::shared_mutex lock;
  return lock;
}

std::shared_ptr<const TPxResourceStringLookup>& Lookup() {
  static std::shared_ptr<const TPxResourceStringLookup> lookup;
  return lookup;
}

}  // namespace

void PxSetResourceStringLookup(TPxResourceStringLookup lookup) {
  auto next = lookup ? std::make_shared<const TPxResourceStringLookup>(std::move(lookup)) : nullptr;
  std::unique_lock guard(LookupLock());
  Lookup() = std::move(next);
}

std::string LoadResString(const TPxResourceString& text) {
  std::shared_ptr<const TPxResourceStringLookup> lookup;
  {
    std::shared_lock guard(LookupLock());
    // The copy keeps the function alive if another thread replaces it, and lets it run outside the
    // lock, where it may itself install a lookup.
    lookup = Lookup();
  }
  if (lookup) {
    if (auto replaced = (*lookup)(text.Name, text.Text)) return *std::move(replaced);
  }
  return std::string(text.Text);
}

}  // namespace Praxo
