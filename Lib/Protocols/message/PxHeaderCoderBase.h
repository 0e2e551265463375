// The header coder registry: the classes that turn the bytes of an RFC 2047 word into text and
// text into the bytes of a charset, asked by charset name, and the application's hooks for
// charsets that no registered class knows.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "system/PxException.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

/// Raised when text cannot be encoded in the requested charset.
PX_DECLARE_EXCEPTION(EPxHeaderEncodeError, EPxException);

/// A header coder class: its three class operations. Coders are used only through their class
/// (TPxHeaderCoderPlain::ClassInfo() and kin); the registry holds these descriptors.
struct TPxHeaderCoderInfo {
  const char* ClassName;
  std::string (*Decode)(std::string_view charSet, const TPxBytes& data);
  TPxBytes (*Encode)(std::string_view charSet, std::string_view data);
  bool (*CanHandle)(std::string_view charSet);
};
using TPxHeaderCoderClass = const TPxHeaderCoderInfo*;

/// The abstract coder: decodes to empty text, encodes to no bytes, handles no charset.
class TPxHeaderCoder {
 public:
  static std::string Decode(std::string_view charSet, const TPxBytes& data);
  static TPxBytes Encode(std::string_view charSet, std::string_view data);
  static bool CanHandle(std::string_view charSet);
  static TPxHeaderCoderClass ClassInfo();
};

/// The descriptor of a coder class that declares the three static operations.
template <class T>
TPxHeaderCoderClass PxHeaderCoderClassOf(const char* className) {
  static const TPxHeaderCoderInfo info{className, &T::Decode, &T::Encode, &T::CanHandle};
  return &info;
}

/// A list of coder classes in registration order (the registry is one).
class TPxHeaderCoderList : public std::vector<TPxHeaderCoderClass> {
 public:
  /// The class that handles the charset, asking the last added first; nullptr when none.
  TPxHeaderCoderClass ByCharSet(std::string_view charSet) const;
};

/// Called for a charset that no coder handles on decoding; sets vHandled when it filled vResult.
using TPxHeaderDecodingNeededEvent = void (*)(std::string_view charSet, const TPxBytes& data,
                                              std::string& vResult, bool& vHandled);
/// The same on encoding.
using TPxHeaderEncodingNeededEvent = void (*)(std::string_view charSet, std::string_view data,
                                              TPxBytes& vResult, bool& vHandled);

/// Both empty at start.
extern std::atomic<TPxHeaderDecodingNeededEvent> GHeaderDecodingNeeded;
extern std::atomic<TPxHeaderEncodingNeededEvent> GHeaderEncodingNeeded;

namespace PxHeaderCoderBase {

/// Appends the class to the registry unless it is nullptr or already listed.
void RegisterHeaderCoder(TPxHeaderCoderClass coder);
void UnregisterHeaderCoder(TPxHeaderCoderClass coder);
/// The class that handles the charset, asking the last registered first; nullptr when none.
TPxHeaderCoderClass HeaderCoderByCharSet(std::string_view charSet);

/// The text of the bytes through the charset's coder, else through GHeaderDecodingNeeded; false
/// (and empty text) when neither handles the charset.
bool DecodeHeaderData(std::string_view charSet, const TPxBytes& data, std::string& vResult);
/// The bytes of the text through the charset's coder, else through GHeaderEncodingNeeded; raises
/// EPxHeaderEncodeError naming the charset when neither handles it.
TPxBytes EncodeHeaderData(std::string_view charSet, std::string_view data);

}  // namespace PxHeaderCoderBase

}  // namespace Praxo
