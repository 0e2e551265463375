/*
 * Holds the state shared by scheme objects, the registry from scheme names to factory functions,
 * and the Basic scheme. Challenge lines are stored unparsed; ReadChallenge later picks the first
 * line of a scheme and splits it into pairs. In the Basic scheme DoNext takes realm and charset
 * from those pairs, and Authentication then encodes the credentials in that charset. The registry
 * functions do their work under one lock.
 */
#include "Protocols/auth/PxAuthentication.h"

#include <mutex>
#include <utility>

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/support/PxGlobalProtocolsCharsets.h"
#include "Protocols/support/PxProtocolsPackage.h"
#include "rtl/PxConvert.h"
#include "system/PxGlobal.h"

namespace Praxo {

TPxAuthentication::TPxAuthentication()
    : FParams(TPxHeaderQuotingType::QuoteHTTP), FAuthParams(TPxHeaderQuotingType::QuoteHTTP) {}

void TPxAuthentication::Reset() {
  FCurrentStep = 0;
}

void TPxAuthentication::SetRequest(std::string_view /*method*/, std::string_view /*uri*/) {}

void TPxAuthentication::SetUserName(std::string_view value) {
  FParams.SetValue("Username", value);
}

void TPxAuthentication::SetPassword(std::string_view value) {
  FParams.SetValue("Password", value);
}

std::string TPxAuthentication::Username() const {
  return FParams.GetValue("Username");
}

std::string TPxAuthentication::Password() const {
  return FParams.GetValue("Password");
}

void TPxAuthentication::SetAuthParams(const TStrings& value) {
  // Line by line as they are: a challenge value is no name=value line to be turned into a header.
  FAuthParams.Clear();
  FAuthParams.TStrings::AddStrings(value);
}

std::string TPxAuthentication::ReadAuthInfo(std::string_view scheme) const {
  for (const std::string& line : FAuthParams)
    if (TextStartsWith(line, scheme)) return line;
  return {};
}

TStringList TPxAuthentication::ReadChallenge(std::string_view scheme) const {
  std::string info = ReadAuthInfo(scheme);
  // Leaves realm="x" of a line such as Basic realm="x".
  Fetch(info, " ");  // the scheme word
  return PxAuthentication::ParseChallengeParams(info);
}

namespace PxAuthentication {

namespace {

// A quoted string at the start of text (text[0] is the opening quote): the value between the
// quotes with every backslash escape resolved; text keeps what follows the closing quote (an
// unclosed string takes the rest).
std::string TakeQuoted(std::string& text) {
  // Starts after the opening quote. A backslash steps over two characters so that an escaped quote
  // does not end the string; that step can carry i past the end, which is why end is limited to
  // the text size.
  std::size_t i = 1;
  while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
  std::size_t end = i < text.size() ? i : text.size();
  std::string value;
  value.reserve(end - 1);
  for (std::size_t j = 1; j < end; ++j) {
    // Drops the backslash and keeps the character after it. A lone backslash at the end of an
    // unclosed string stays.
    if (text[j] == '\\' && j + 1 < end) ++j;
    value += text[j];
  }
  text.erase(0, i < text.size() ? i + 1 : text.size());
  return value;
}

struct TRegistration {
  std::string Name;
  TPxAuthenticationClass Class;
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}

// Created on first use, so a registration made during static initialisation finds it ready.
// Callers hold RegistryLock.
std::vector<TRegistration>& Registry() {
  static std::vector<TRegistration> registry;
  return registry;
}

// The iterator stays usable only while the caller keeps the lock and leaves the registry
// unchanged.
std::vector<TRegistration>::iterator FindName(std::string_view name) {
  auto& registry = Registry();
  auto it = registry.begin();
  while (it != registry.end() && !TextIsSame(it->Name, name)) ++it;
  return it;
}

}  // namespace

// The text realm="a, b", charset=UTF-8 gives two pairs: TakeQuoted removes the quoted value before
// the next comma is looked for, so the comma inside it does not split.
TStringList ParseChallengeParams(std::string_view text) {
  TStringList pairs;
  pairs.SetCaseSensitive(false);
  std::string rest = TrimLeft(text);
  while (!rest.empty()) {
    std::string name = Trim(Fetch(rest, "="));
    rest = TrimLeft(rest);
    std::string value;
    if (!rest.empty() && rest[0] == '"') {
      value = TakeQuoted(rest);
      // Drops anything between the closing quote and the next comma, and the comma too.
      Fetch(rest, ",");
    } else {
      value = Trim(Fetch(rest, ","));
    }
    pairs.Add(name + "=" + value);
    rest = TrimLeft(rest);
  }
  return pairs;
}

void RegisterAuthenticationMethod(std::string_view methodName, TPxAuthenticationClass authClass) {
  // Search and change happen under one lock, so two threads cannot both add the same name.
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = FindName(methodName);
  if (it != Registry().end())
    it->Class = authClass;
  else
    Registry().push_back({std::string(methodName), authClass});
}

void UnregisterAuthenticationMethod(std::string_view methodName) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = FindName(methodName);
  if (it != Registry().end()) Registry().erase(it);
}

TPxAuthenticationClass FindAuthClass(std::string_view authName) {
  // Comes before the lock because std::mutex is not recursive: a start-up that registers schemes
  // needs to take it itself.
  PxProtocolsPackage::Startup();
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto it = FindName(authName);
  return it != Registry().end() ? it->Class : nullptr;
}

std::vector<std::string> RegisteredAuthenticationMethods() {
  PxProtocolsPackage::Startup();
  std::lock_guard<std::mutex> guard(RegistryLock());
  std::vector<std::string> names;
  for (const auto& r : Registry()) names.push_back(r.Name);
  return names;
}

}  // namespace PxAuthentication

// ---------------------------------------------------------------------------------------------
// Basic

TPxAuthWhatsNext TPxBasicAuthentication::DoNext() {
  TStringList challenge = ReadChallenge("Basic");
  FRealm = challenge.Values("realm");
  FCharset.clear();
  for (const char* name : {"charset", "accept-charset", "encoding", "enc"}) {
    // The first name with a non-empty value wins, so an empty charset falls through to the next
    // name.
    FCharset = challenge.Values(name);
    if (!FCharset.empty()) break;
  }
  if (FCharset.empty()) FCharset = "ISO-8859-1";
  if (FCurrentStep != 0) return TPxAuthWhatsNext::wnFail;
  return Username().empty() ? TPxAuthWhatsNext::wnAskTheProgram : TPxAuthWhatsNext::wnDoRequest;
}

std::string TPxBasicAuthentication::Authentication() {
  IPxTextEncoding encoding =
      FCharset.empty() ? PraxoTextEncoding_8Bit() : PxGlobalProtocols::CharsetToEncoding(FCharset);
  // The charset is applied before Base64: user "a" with password "b" becomes the bytes of a:b, and
  // the result is "Basic YTpi".
  TPxBytes credentials = encoding->GetBytes(Username() + ":" + Password());
  return "Basic " + TPxEncoderMIME::EncodeBytes(credentials);
}

}  // namespace Praxo
