/*
 * Keeps the registry of header coders and routes each conversion to the coder that accepts the
 * charset. When no coder does, an application hook gets its chance; after that decoding reports
 * false, while encoding raises. A coder that is found has the last word, even if its result is
 * empty.
 */
#include "Protocols/message/PxHeaderCoderBase.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "Protocols/message/PxResourceStringsMessage.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxFormat.h"

namespace Praxo {

std::atomic<TPxHeaderDecodingNeededEvent> GHeaderDecodingNeeded{nullptr};
std::atomic<TPxHeaderEncodingNeededEvent> GHeaderEncodingNeeded{nullptr};

// The base coder accepts no charset, so a lookup never selects it.
std::string TPxHeaderCoder::Decode(std::string_view, const TPxBytes&) { return {}; }
TPxBytes TPxHeaderCoder::Encode(std::string_view, std::string_view) { return {}; }
bool TPxHeaderCoder::CanHandle(std::string_view) { return false; }
TPxHeaderCoderClass TPxHeaderCoder::ClassInfo() {
  return PxHeaderCoderClassOf<TPxHeaderCoder>("TPxHeaderCoder");
}

TPxHeaderCoderClass TPxHeaderCoderList::ByCharSet(std::string_view charSet) const {
  // Searching backwards lets a later registration take precedence over an earlier one for the same
  // charset.
  for (auto it = rbegin(); it != rend(); ++it)
    if ((*it)->CanHandle(charSet)) return *it;
  return nullptr;
}

namespace PxHeaderCoderBase {

namespace {

// Filled at package start and left alone while the package is in use; the lock only keeps an
// application that registers late from racing a lookup.
struct TRegistry {
  std::shared_mutex Lock;
  TPxHeaderCoderList Classes;
};

TRegistry& Registry() {
  // Built on first use, so registering works even during static initialisation.
  static TRegistry registry;
  return registry;
}

}  // namespace

void RegisterHeaderCoder(TPxHeaderCoderClass coder) {
  if (!coder) return;
  auto& registry = Registry();
  std::unique_lock lock(registry.Lock);
  auto& classes = registry.Classes;
  // Registering a coder again keeps its old place and so does not raise its precedence.
  if (std::find(classes.begin(), classes.end(), coder) == classes.end()) classes.push_back(coder);
}

void UnregisterHeaderCoder(TPxHeaderCoderClass coder) {
  auto& registry = Registry();
  std::unique_lock lock(registry.Lock);
  auto& classes = registry.Classes;
  classes.erase(std::remove(classes.begin(), classes.end(), coder), classes.end());
}

TPxHeaderCoderClass HeaderCoderByCharSet(std::string_view charSet) {
  // Must come before the lock: registering takes the same mutex exclusively, which would deadlock
  // in a thread already holding it shared.
  PxProtocolsPackage::Startup();
  auto& registry = Registry();
  std::shared_lock lock(registry.Lock);
  // The lock covers the lookup only; the coder itself runs unlocked, so conversions do not block
  // each other or a registration.
  return registry.Classes.ByCharSet(charSet);
}

bool DecodeHeaderData(std::string_view charSet, const TPxBytes& data, std::string& vResult) {
  if (TPxHeaderCoderClass coder = HeaderCoderByCharSet(charSet)) {
    vResult = coder->Decode(charSet, data);
    return true;
  }
  vResult.clear();
  bool handled = false;
  // The pointer is loaded once, so a hook reset by another thread between test and call cannot
  // lead to a null call.
  if (auto hook = GHeaderDecodingNeeded.load()) hook(charSet, data, vResult, handled);
  return handled;
}

TPxBytes EncodeHeaderData(std::string_view charSet, std::string_view data) {
  if (TPxHeaderCoderClass coder = HeaderCoderByCharSet(charSet)) return coder->Encode(charSet, data);
  TPxBytes result;
  bool handled = false;
  if (auto hook = GHeaderEncodingNeeded.load()) hook(charSet, data, result, handled);
  // The hook must set handled; bytes it stored without doing so are discarded.
  if (!handled)
    throw EPxHeaderEncodeError(
        PraxoFormat(LoadResString(PxResourceStringsMessage::RSHeaderEncodeError), {charSet}));
  return result;
}

}  // namespace PxHeaderCoderBase

}  // namespace Praxo
