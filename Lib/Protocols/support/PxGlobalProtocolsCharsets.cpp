/*
 * Turns a charset name, or the charset parameter of a content type, into a text encoding, and
 * reads or writes stream text with it. TryCharsetToEncoding makes the choice and CharsetToEncoding
 * adds the 8-bit fallback; the stream routines get their encoding through the latter, directly or
 * by way of ContentTypeToEncoding. The hook in GPxEncodingNeeded is shared by the whole process
 * and can override the choice for a name that is not empty. PxGetDefaultCharSet stands apart: it
 * reads the environment, and the lookups here do not consult it.
 */
#include "Protocols/support/PxGlobalProtocolsCharsets.h"

#include <cstdlib>
#include <memory>

#include "system/PxStream.h"

namespace Praxo::PxGlobalProtocols {

// Atomic, so one thread may set the hook while others look up encodings.
std::atomic<TPxEncodingNeededEvent> GPxEncodingNeeded{nullptr};

namespace {

// The locale name the process runs under, as the C library picks it: LC_ALL, then LC_CTYPE,
// then LANG.
std::string_view LocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable that is set but empty counts as unset and the next one is tried. The view points
    // into the environment's own storage, so it must be used before the environment changes.
    if (value && *value) return value;
  }
  return {};
}

}  // namespace

TPxCharSet PxGetDefaultCharSet() {
  const std::string_view locale = LocaleName();
  // language[_territory][.codeset][@modifier]
  const std::string_view language = locale.substr(0, locale.find_first_of("_.@"));
  // "zh_CN.UTF-8" splits into language "zh" and territory "CN" and gives GB2312; the codeset is
  // ignored. Without a codeset or modifier the computed length is huge, and substr cuts it at the
  // end of the name.
  const auto territoryStart = locale.find('_');
  const std::string_view territory =
      territoryStart == std::string_view::npos
          ? std::string_view()
          : locale.substr(territoryStart + 1,
                          locale.find_first_of(".@", territoryStart) - territoryStart - 1);
  if (language == "zh") return territory == "CN" ? TPxCharSet::pxcs_GB2312 : TPxCharSet::pxcs_Big5;
  if (language == "ja") return TPxCharSet::pxcs_ISO_2022_JP;
  if (language == "ko") return TPxCharSet::pxcs_csEUCKR;
  if (language == "ru") return TPxCharSet::pxcs_KOI8_R;
  if (language == "uk") return TPxCharSet::pxcs_windows_1251;
  return TPxCharSet::pxcs_UNICODE_1_1;
}

namespace {

// The "UTF-16" label (RFC 2781 section 4.3): text is decoded by its byte-order mark, which is not
// a character of the text; without one it is little-endian, as code page 1200 says. Text is
// written little-endian without a mark.
class TUTF16ByMarkEncoding final : public TPxTextEncoding {
 public:
  TPxBytes GetBytes(std::string_view text) const override {
    return PraxoTextEncoding_UTF16LE()->GetBytes(text);
  }
  std::string GetString(const std::uint8_t* bytes, std::size_t count) const override {
    // The count is tested first, as the input may be shorter than a mark. The bytes FE FF 00 41
    // are read big-endian from the third byte on and give "A".
    if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
      return PraxoTextEncoding_UTF16BE()->GetString(bytes + 2, count - 2);
    if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
      return PraxoTextEncoding_UTF16LE()->GetString(bytes + 2, count - 2);
    return PraxoTextEncoding_UTF16LE()->GetString(bytes, count);
  }
  std::size_t GetByteCount(std::string_view text) const override {
    // Must use the same encoding as GetBytes, so that the count matches the bytes written.
    return PraxoTextEncoding_UTF16LE()->GetByteCount(text);
  }
  int CodePage() const noexcept override { return 1200; }
  std::string Name() const override { return "UTF-16"; }
};

}  // namespace

IPxTextEncoding TryCharsetToEncoding(std::string_view charset) {
  if (charset.empty()) return nullptr;
  // The pointer is loaded once, so the null test and the call see the same hook even if another
  // thread replaces it in between.
  if (auto hook = GPxEncodingNeeded.load()) {
    if (auto encoding = hook(charset)) return encoding;
  }
  // Comes before the code-page lookup so that this label gets the encoding that honours a
  // byte-order mark. The object holds no state, so one instance, created at first use, serves all
  // callers.
  if (PxCharsets::FindCharset(charset) == TPxCharSet::pxcs_UTF_16) {
    static const IPxTextEncoding byMark = std::make_shared<TUTF16ByMarkEncoding>();
    return byMark;
  }
  if (const auto codePage = PxCharsets::CharsetToCodePage(charset); codePage != 0) {
    try {
      return PraxoTextEncoding(static_cast<int>(codePage));
    } catch (...) {
      // A code page this system cannot convert: no encoding.
    }
  }
  return nullptr;
}

IPxTextEncoding CharsetToEncoding(std::string_view charset) {
  if (auto encoding = TryCharsetToEncoding(charset)) return encoding;
  return PraxoTextEncoding_8Bit();
}

IPxTextEncoding ContentTypeToEncoding(std::string_view contentType, TPxHeaderQuotingType quoting) {
  // If no charset value is found and the result is empty, the 8-bit fallback applies.
  return CharsetToEncoding(ExtractHeaderSubItem(contentType, "charset", quoting));
}

void WriteStringAsCharset(TStream& stream, std::string_view text, std::string_view charset) {
  WriteStringToStream(stream, text, CharsetToEncoding(charset));
}

void WriteStringsAsCharset(TStream& stream, const TStrings& lines, std::string_view charset) {
  WriteStringAsCharset(stream, lines.Text(), charset);
}

void WriteStringAsContentType(TStream& stream, std::string_view text, std::string_view contentType,
                              TPxHeaderQuotingType quoting) {
  WriteStringToStream(stream, text, ContentTypeToEncoding(contentType, quoting));
}

void WriteStringsAsContentType(TStream& stream, const TStrings& lines, std::string_view contentType,
                               TPxHeaderQuotingType quoting) {
  WriteStringAsContentType(stream, lines.Text(), contentType, quoting);
}

std::string ReadStringAsCharset(TStream& stream, std::string_view charset) {
  return ReadStringFromStream(stream, -1, CharsetToEncoding(charset));
}

void ReadStringsAsCharset(TStream& stream, TStrings& lines, std::string_view charset) {
  // The list is replaced only after the read has returned, so an exception while reading leaves
  // its lines as they were.
  lines.SetText(ReadStringAsCharset(stream, charset));
}

std::string ReadStringAsContentType(TStream& stream, std::string_view contentType,
                                    TPxHeaderQuotingType quoting) {
  return ReadStringFromStream(stream, -1, ContentTypeToEncoding(contentType, quoting));
}

void ReadStringsAsContentType(TStream& stream, TStrings& lines, std::string_view contentType,
                              TPxHeaderQuotingType quoting) {
  lines.SetText(ReadStringAsContentType(stream, contentType, quoting));
}

}  // namespace Praxo::PxGlobalProtocols
