// Message files in either form: the stored (transmission) form of the message component, with
// dot-stuffing and a final "." line, or the raw form of mail stores, exactly the message as a
// user reads it, without either.
#pragma once

#include <string_view>

#include "Protocols/message/PxMessage.h"
#include "rtl/PxStreams.h"

namespace Praxo {

/// The load and save operations of TPxMessage with the choice of form: usesDotTransparency true
/// is the message's own stored form, false the raw form.
class TPxMessageHelper {
 public:
  /// Raw: the message is cleared and read up to the end of the stream; a line beginning with
  /// "." is read as it stands.
  static void LoadFromStream(TPxMessage& message, TStream& stream, bool headersOnly,
                             bool usesDotTransparency);
  /// Raw: a file that cannot be opened raises EPxMessageCannotLoad "Cannot load message from
  /// file %s", with the open error as its inner exception.
  static void LoadFromFile(TPxMessage& message, std::string_view fileName, bool headersOnly,
                           bool usesDotTransparency);
  /// Raw: the message's text form without dot-stuffing and without the "." line.
  static void SaveToStream(TPxMessage& message, TStream& stream, bool headersOnly,
                           bool usesDotTransparency);
  /// Raw: into a new file, with the Bcc header.
  static void SaveToFile(TPxMessage& message, std::string_view fileName, bool headersOnly,
                         bool usesDotTransparency);
};

namespace PxMessageHelper {

inline void TPxMessageHelper_LoadFromStream(TPxMessage& message, TStream& stream,
                                            bool headersOnly, bool usesDotTransparency) {
  TPxMessageHelper::LoadFromStream(message, stream, headersOnly, usesDotTransparency);
}
inline void TPxMessageHelper_LoadFromFile(TPxMessage& message, std::string_view fileName,
                                          bool headersOnly, bool usesDotTransparency) {
  TPxMessageHelper::LoadFromFile(message, fileName, headersOnly, usesDotTransparency);
}
inline void TPxMessageHelper_SaveToStream(TPxMessage& message, TStream& stream, bool headersOnly,
                                          bool usesDotTransparency) {
  TPxMessageHelper::SaveToStream(message, stream, headersOnly, usesDotTransparency);
}
inline void TPxMessageHelper_SaveToFile(TPxMessage& message, std::string_view fileName,
                                        bool headersOnly, bool usesDotTransparency) {
  TPxMessageHelper::SaveToFile(message, fileName, headersOnly, usesDotTransparency);
}

}  // namespace PxMessageHelper

}  // namespace Praxo
