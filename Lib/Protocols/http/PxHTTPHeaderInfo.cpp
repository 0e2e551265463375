/*
 * Translates between the lines of an HTTP header block and typed fields, for requests, answers,
 * meta tags and proxy credentials. On receipt, ProcessHeaders reads FRawHeaders into the fields;
 * for sending, SetHeaders empties FRawHeaders and writes it again from the fields. The request and
 * response classes call the entity version first in both directions and then handle their own
 * headers. Values written from the fields are checked for line breaks and NULs before they enter
 * the list. Byte ranges have their own collection, which converts to and from the text of a Range
 * header.
 */
#include "Protocols/http/PxHTTPHeaderInfo.h"

#include <climits>
#include <vector>

#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsHeaders.h"
#include "Protocols/support/PxGlobalProtocolsMeta.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"

namespace Praxo {

// Copied by TPxRequestHeaderInfo::Clear, so a change reaches requests constructed or cleared
// afterwards, not those that already hold the old text.
std::string GPxDefaultUserAgent = "Mozilla/3.0 (compatible; Praxo Library)";

namespace {

/// HTTP header lines are never folded.
void NeverFold(TPxHeaderList& list) {
  list.SetFoldLength(INT_MAX);
}

/// The default charset of a text type that names none.
std::string DefaultTextCharset(std::string_view contentType) {
  // "text/xml" and "text/vnd.x+xml" give us-ascii, "text/html" gives ISO-8859-1. SetContentType
  // asks only for text types.
  std::string subtype(PxGlobalProtocols::ExtractHeaderMediaSubType(contentType));
  if (TextIsSame(subtype, "xml") || TextIsSame(subtype, "xml-external-parsed-entity") ||
      TextEndsWith(subtype, "+xml"))
    return "us-ascii";
  return "ISO-8859-1";
}

// A charset name of letters, digits and "-", "_", ".", "+" only: a parameter value that goes
// out unquoted.
bool IsPlainCharset(std::string_view name) {
  // An empty name passes, so the caller tests for that itself.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '+'))
      return false;
  return true;
}

/// The header values of a received block, looked up by name. Of the thirty or so headers a
/// model reads, a request or an answer usually brings a few: a header whose first letter begins
/// no line of the block is known to be absent without a search.
class THeaderValues {
 public:
  // The letters are gathered once, here. A line added to the list later under a new first letter
  // would be reported as absent, and the list must outlive this object because only a reference is
  // kept.
  explicit THeaderValues(const TPxHeaderList& list) : FList(list) {
    for (const std::string& line : list)
      if (!line.empty() && line.front() != ' ' && line.front() != '\t') FFirst |= Bit(line.front());
  }
  /// TPxHeaderList::GetValue of a name that is not empty.
  std::string operator()(std::string_view name) const {
    // A set bit proves only that some line starts with this letter: "Connection" and
    // "Content-Type" share one. GetValue then settles whether the name is there.
    return (FFirst & Bit(name.front())) != 0 ? FList.GetValue(name) : std::string();
  }

 private:
  static std::uint32_t Bit(char c) noexcept {
    // Case is folded so that "etag" and "ETag" meet in one bit. Letters take bits 0 to 25, and all
    // other first characters share bit 26.
    const char lower = AsciiLower(c);
    return lower >= 'a' && lower <= 'z' ? std::uint32_t(1) << (lower - 'a') : std::uint32_t(1) << 26;
  }

  const TPxHeaderList& FList;
  std::uint32_t FFirst = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxEntityHeaderInfo

TPxEntityHeaderInfo::TPxEntityHeaderInfo(TPersistent* owner)
    : FOwner(owner),
      FRawHeaders(TPxHeaderQuotingType::QuoteHTTP),
      FCustomHeaders(TPxHeaderQuotingType::QuoteHTTP) {
  NeverFold(FRawHeaders);
  NeverFold(FCustomHeaders);
  // Sets the -1 and zero markers for absent values. Derived constructors run their own Clear
  // afterwards, once their members exist.
  TPxEntityHeaderInfo::Clear();
}

TPxEntityHeaderInfo::~TPxEntityHeaderInfo() = default;

// Climbs the chain of owners to the nearest component. Header models and owned collections are
// stepped through; an owner of another kind ends the search with nullptr, as does a chain that
// runs out.
TPxBaseComponent* TPxEntityHeaderInfo::OwnerComponent() const {
  TPersistent* owner = FOwner;
  while (owner) {
    if (auto* component = dynamic_cast<TPxBaseComponent*>(owner)) return component;
    if (auto* model = dynamic_cast<TPxEntityHeaderInfo*>(owner))
      owner = model->GetOwner();
    else if (auto* collection = dynamic_cast<TOwnedCollection*>(owner))
      owner = collection->Owner();
    else
      break;
  }
  return nullptr;
}

void TPxEntityHeaderInfo::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TPxEntityHeaderInfo*>(&source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  // The raw lines and the parsed fields are copied side by side, without parsing again, so a
  // source whose fields were changed since its last SetHeaders passes on that same difference.
  // FOwner is not copied: the target stays with its own owner.
  FRawHeaders.Assign(other->FRawHeaders);
  FCustomHeaders.Assign(other->FCustomHeaders);
  FCacheControl = other->FCacheControl;
  FCharSet = other->FCharSet;
  FConnection = other->FConnection;
  FContentDisposition = other->FContentDisposition;
  FContentEncoding = other->FContentEncoding;
  FContentLanguage = other->FContentLanguage;
  FContentLength = other->FContentLength;
  FContentRangeEnd = other->FContentRangeEnd;
  FContentRangeStart = other->FContentRangeStart;
  FContentRangeInstanceLength = other->FContentRangeInstanceLength;
  FContentRangeUnits = other->FContentRangeUnits;
  FContentType = other->FContentType;
  FContentVersion = other->FContentVersion;
  FDate = other->FDate;
  FExpires = other->FExpires;
  FETag = other->FETag;
  FLastModified = other->FLastModified;
  FPragma = other->FPragma;
  FHasContentLength = other->FHasContentLength;
  FTransferEncoding = other->FTransferEncoding;
}

// Absent numbers are -1, because 0 is a real length or position; absent dates are 0.
// FCustomHeaders is left alone, so the custom lines go out again with the next SetHeaders.
void TPxEntityHeaderInfo::Clear() {
  FCacheControl.clear();
  FRawHeaders.Clear();
  FCharSet.clear();
  FConnection.clear();
  FContentDisposition.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  FContentLength = -1;
  FContentRangeEnd = -1;
  FContentRangeStart = -1;
  FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  FContentType.clear();
  FContentVersion.clear();
  FDate = 0;
  FExpires = 0;
  FETag.clear();
  FLastModified = 0;
  FPragma.clear();
  FTransferEncoding.clear();
}

// A length of 0 counts as present and is sent; any negative value means there is none.
void TPxEntityHeaderInfo::SetContentLength(std::int64_t value) noexcept {
  FContentLength = value;
  FHasContentLength = value >= 0;
}

void TPxEntityHeaderInfo::SetContentType(std::string_view value) {
  if (value.empty()) {
    FContentType.clear();
    FCharSet.clear();
    return;
  }
  std::string charset;
  // The charset is kept apart from the type: "text/html; charset=utf-8" leaves "text/html" in
  // FContentType and "utf-8" in FCharSet. SetHeaders joins them again.
  FContentType = PxGlobalProtocols::RemoveHeaderEntry(value, "charset", charset,
                                                      TPxHeaderQuotingType::QuoteHTTP);
  // A default is chosen only for a text type when neither the value nor an earlier setting names a
  // charset. While the owning component is loading none is filled in, so it cannot take the place
  // of a charset that is still to be loaded.
  if (charset.empty() && FCharSet.empty() &&
      PxGlobalProtocols::IsHeaderMediaType(FContentType, "text")) {
    const TPxBaseComponent* component = OwnerComponent();
    if (!(component && component->GetIsLoading())) charset = DefaultTextCharset(FContentType);
  }
  // A value without a charset leaves the current one standing; only an empty content type, handled
  // above, clears it.
  if (!charset.empty()) FCharSet = charset;
}

// Expects FRawHeaders to hold the received block. A header that is absent reads as an empty
// string, so for most fields a value from an earlier message is overwritten rather than kept.
void TPxEntityHeaderInfo::ProcessHeaders() {
  const THeaderValues value(FRawHeaders);
  FCacheControl = value("Cache-control");
  FConnection = value("Connection");
  FContentVersion = value("Content-Version");
  FContentDisposition = value("Content-Disposition");
  FContentEncoding = value("Content-Encoding");
  FContentLanguage = value("Content-Language");
  SetContentType(value("Content-Type"));
  SetContentLength(PraxoStrToInt64(value("Content-Length"), -1));

  // "Content-Range: bytes 0-499/1234"; "*" and other non-numbers give -1.
  FContentRangeStart = FContentRangeEnd = FContentRangeInstanceLength = -1;
  FContentRangeUnits.clear();
  std::string range = value("Content-Range");
  if (!range.empty()) {
    FContentRangeUnits = Fetch(range);
    std::string part = Fetch(range, "/");
    FContentRangeInstanceLength = PraxoStrToInt64(Fetch(range), -1);
    FContentRangeStart = PraxoStrToInt64(Fetch(part, "-"), -1);
    FContentRangeEnd = PraxoStrToInt64(part, -1);
  }

  const std::string date = value("Date");
  // A message without a Date is taken as made at the moment it is processed.
  FDate = date.empty() ? Now() : PxGlobalProtocols::GMTToLocalDateTime(date);
  FLastModified = PxGlobalProtocols::GMTToLocalDateTime(value("Last-Modified"));

  const std::string expires = value("Expires");
  if (expires.empty()) {
    FExpires = 0;
  } else if (IsNumeric(expires)) {
    // A number of seconds from now (past the year 9999 it stays there).
    const double days = static_cast<double>(PraxoStrToInt64(expires, INT64_MAX)) / SecsPerDay;
    const TDateTime latest = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
    const TDateTime now = Now();
    // The comparison is made on the distance to the latest date, before adding, so a huge number
    // never produces a date out of range. 86400 seconds is 1 day; "0" gives the present moment.
    FExpires = days >= latest - now ? latest : now + days;
  } else {
    try {
      FExpires = PxGlobalProtocols::GMTToLocalDateTime(expires);
    } catch (const Exception&) {
      // A date that cannot be converted counts as just expired. It must not become 0, which stands
      // for no Expires header at all.
      FExpires = Now() - OneSecond;
    }
  }

  FETag = value("ETag");
  FPragma = value("Pragma");
  FTransferEncoding = value("Transfer-Encoding");
}

// Text with a line break is rejected, not repaired: written out, it would end its header line
// early and the remainder would be read as further lines of the message.
void TPxEntityHeaderInfo::CheckHeaderText(std::string_view name, std::string_view text) {
  if (PxGlobalProtocols::HasLineBreakOrNul(text))
    throw EPxHTTPHeaderValueError(
        PraxoFormat("Header %s holds a line break or a NUL character", {std::string(name)}));
}

void TPxEntityHeaderInfo::SetRawValue(std::string_view name, std::string_view value) {
  // Both checks come before the list is touched, so a refused name or value leaves FRawHeaders as
  // it was.
  CheckHeaderText(name, name);
  CheckHeaderText(name, value);
  FRawHeaders.SetValue(name, value);
}

void TPxEntityHeaderInfo::SetHeaders() {
  // Everything in the list is dropped, including lines set directly with SetRawValue. Derived
  // versions must therefore call this one before adding their own lines. If a check throws part
  // way, the list holds only the lines added so far.
  FRawHeaders.Clear();
  FRawHeaders.SetCapacity(16);  // room for the usual header block, made once
  // The list is empty and each name below comes once: a line is added without a search for
  // one of the same name.
  auto add = [this](std::string_view name, std::string_view value) {
    CheckHeaderText(name, value);
    FRawHeaders.AddValue(name, value);
  };
  auto set = [&add](std::string_view name, const std::string& value) {
    if (!value.empty()) add(name, value);
  };
  set("Connection", FConnection);
  set("Content-Version", FContentVersion);
  set("Content-Disposition", FContentDisposition);
  set("Content-Encoding", FContentEncoding);
  set("Content-Language", FContentLanguage);
  if (!FContentType.empty()) {
    // The usual "type/subtype" with a charset that needs no quoting: the line that the
    // parameter rewrite below gives, made at once.
    std::string item;
    // The charset must be tested for being empty before IsPlainCharset, which accepts an empty
    // name. A type that already has parameters takes the slower path.
    if (!FCharSet.empty() && IsPlainCharset(FCharSet) &&
        FContentType.find(';') == std::string::npos) {
      const std::string_view type = TrimView(FContentType);
      // The 10 is the length of "; charset=", so the appends below need no second allocation.
      item.reserve(type.size() + 10 + FCharSet.size());
      item.append(type);
    }
    if (!item.empty()) {
      add("Content-Type", item.append("; charset=").append(FCharSet));
    } else {
      add("Content-Type", FContentType);
      if (!FCharSet.empty()) {
        CheckHeaderText("Content-Type", FCharSet);
        FRawHeaders.SetParam("Content-Type", "charset", FCharSet);
      }
    }
  }
  if (FContentLength >= 0) add("Content-Length", std::to_string(FContentLength));
  set("Cache-control", FCacheControl);
  // A date of 0 means unset and writes no line; the same goes for Expires.
  if (FDate > 0) add("Date", LocalDateTimeToHttpStr(FDate));
  set("ETag", FETag);
  if (FExpires > 0) add("Expires", LocalDateTimeToHttpStr(FExpires));
  set("Pragma", FPragma);
  set("Transfer-Encoding", FTransferEncoding);
  if (FCustomHeaders.Count() > 0) {
    // Custom lines follow the standard ones and may repeat a name; they are refused like the
    // values above when a line would carry a line break into the message.
    for (int i = 0; i < FCustomHeaders.Count(); ++i)
      CheckHeaderText(FCustomHeaders.Names(i), FCustomHeaders[i]);
    // A second loop, so that all custom lines have passed the check before the first one is added.
    // Add keeps lines with a repeated name side by side, where SetValue works by name.
    for (int i = 0; i < FCustomHeaders.Count(); ++i) FRawHeaders.Add(FCustomHeaders[i]);
  }
}

// ---------------------------------------------------------------------------------------------
// Byte ranges

void TPxEntityRange::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxEntityRange*>(&source)) {
    FStartPos = other->FStartPos;
    FEndPos = other->FEndPos;
    FSuffixLength = other->FSuffixLength;
    return;
  }
  TCollectionItem::Assign(source);
}

// Start 500 with end 999 gives "500-999", start 500 alone gives "500-", and a suffix length of 500
// gives "-500", the last 500 bytes. A range with nothing set gives an empty text, which the
// collection skips.
std::string TPxEntityRange::Text() const {
  if (FStartPos >= 0 || FEndPos >= 0)
    return std::to_string(FStartPos) + "-" + (FEndPos >= 0 ? std::to_string(FEndPos) : "");
  if (FSuffixLength >= 0) return "-" + std::to_string(FSuffixLength);
  return {};
}

void TPxEntityRange::SetText(std::string_view value) {
  std::string text = Trim(value);
  // All three are reset first, since a range is either positions or a suffix and the branches
  // below fill only their own part.
  FStartPos = FEndPos = FSuffixLength = -1;
  if (text.empty()) return;
  // What stands before the "-" decides the form: "500-999" yields the start "500", while "-500"
  // yields an empty start and so a suffix length. For "500-" the number is empty and the end stays
  // -1, meaning open.
  std::string start = Fetch(text, "-");
  std::string number = Fetch(text, " ");
  if (!start.empty()) {
    FStartPos = PraxoStrToInt64(start, -1);
    FEndPos = number.empty() ? -1 : PraxoStrToInt64(number, -1);
  } else {
    FSuffixLength = PraxoStrToInt64(number, -1);
  }
}

TPxEntityRanges::TPxEntityRanges(TPersistent* owner)
    : TOwnedCollection(owner, FactoryOf<TPxEntityRange>()) {}

void TPxEntityRanges::SetUnits(std::string_view value) {
  FUnits = Trim(value);
  // Units are never left empty by this setter, as Text puts them before the "=".
  if (FUnits.empty()) FUnits = "bytes";
}

std::string TPxEntityRanges::Text() const {
  std::string text;
  for (int i = 0; i < Count(); ++i) {
    std::string item = Ranges(i)->Text();
    if (item.empty()) continue;
    if (!text.empty()) text += ",";
    text += item;
  }
  // Without a usable range the units are left out too, and the empty result makes the request omit
  // its Range header. Two ranges give a text like "bytes=0-99,-500".
  return text.empty() ? text : FUnits + "=" + text;
}

void TPxEntityRanges::SetText(std::string_view value) {
  std::string text = Trim(value);
  BeginUpdate();
  // Pairs EndUpdate with the BeginUpdate above on every way out, including the exception passed on
  // below.
  TPxScopeGuard endUpdate([this] { EndUpdate(); });
  TOwnedCollection::Clear();
  // "bytes=0-99,-500" sets the units and leaves "0-99,-500" to be split. Text without "=" is read
  // as ranges in bytes.
  if (text.find('=') != std::string::npos)
    SetUnits(Fetch(text, "="));
  else
    FUnits = "bytes";
  std::vector<std::string> pieces;
  SplitDelimitedString(text, pieces, ',', true);
  for (const std::string& piece : pieces) {
    TPxEntityRange* range = Add();
    try {
      range->SetText(piece);
    } catch (...) {
      // The item was added before its text was read, so on failure it is taken out again; the
      // ranges read before it stay.
      Delete(range->Index());
      throw;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// TPxRequestHeaderInfo

TPxRequestHeaderInfo::TPxRequestHeaderInfo(TPersistent* owner)
    : TPxEntityHeaderInfo(owner), FRanges(this) {
  // SetHeaders builds the lines afresh and never folds them: no line is ever split to look at.
  FRawHeaders.SetFoldLines(false);
  // The entity constructor could run only its own Clear, so the request defaults are set here,
  // after FRanges has been built.
  TPxRequestHeaderInfo::Clear();
}

TPxRequestHeaderInfo::~TPxRequestHeaderInfo() = default;

void TPxRequestHeaderInfo::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxRequestHeaderInfo*>(&source)) {
    FAccept = other->FAccept;
    FAcceptCharSet = other->FAcceptCharSet;
    FAcceptEncoding = other->FAcceptEncoding;
    FAcceptLanguage = other->FAcceptLanguage;
    FFrom = other->FFrom;
    FUsername = other->FUsername;
    FPassword = other->FPassword;
    FReferer = other->FReferer;
    FUserAgent = other->FUserAgent;
    FBasicAuthentication = other->FBasicAuthentication;
    // Ranges are carried over as text, which makes new items belonging to this object's collection
    // instead of sharing those of the source.
    FRanges.SetText(other->FRanges.Text());
    FMethodOverride = other->FMethodOverride;
  }
  // Runs for every source: a plain entity model still passes on the common fields, and an
  // unrelated type is left to the base class to deal with.
  TPxEntityHeaderInfo::Assign(source);
}

void TPxRequestHeaderInfo::Clear() {
  TPxEntityHeaderInfo::Clear();
  FAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
  FAcceptCharSet.clear();
  FUserAgent = GPxDefaultUserAgent;
  FRanges.Clear();
  FBasicAuthentication = false;
  FMethodOverride.clear();
}

void TPxRequestHeaderInfo::ProcessHeaders() {
  TPxEntityHeaderInfo::ProcessHeaders();
  const THeaderValues value(FRawHeaders);
  // The default Accept and User-Agent from Clear do not survive this: a request that lacks them
  // ends with empty fields, showing what was actually received.
  FAccept = value("Accept");
  FAcceptCharSet = value("Accept-Charset");
  FAcceptEncoding = value("Accept-Encoding");
  FAcceptLanguage = value("Accept-Language");
  FHost = value("Host");
  FFrom = value("From");
  FReferer = value("Referer");
  FUserAgent = value("User-Agent");
  // An absent Range gives an empty text, which still clears the ranges of an earlier request.
  FRanges.SetText(value("Range"));
  FMethodOverride = value("X-HTTP-Method-Override");
}

void TPxRequestHeaderInfo::SetHeaders() {
  // Must come first, because it empties FRawHeaders.
  TPxEntityHeaderInfo::SetHeaders();
  auto set = [this](std::string_view name, const std::string& value) {
    // Custom lines are already in the list at this point and may bear one of these names, hence
    // SetRawValue, which works by name, instead of a plain add. An empty field is skipped, so a
    // custom "Host" line stays when FHost is empty.
    if (!value.empty()) SetRawValue(name, value);
  };
  set("Proxy-Connection", FProxyConnection);
  set("Host", FHost);
  set("Accept", FAccept);
  set("Accept-Charset", FAcceptCharSet);
  set("Accept-Encoding", FAcceptEncoding);
  set("Accept-Language", FAcceptLanguage);
  set("From", FFrom);
  set("Referer", FReferer);
  set("User-Agent", FUserAgent);
  set("Range", FRanges.Text());
  // In a request the field is sent as a condition: answer in full only if changed since then. The
  // response class writes the same field as Last-Modified.
  if (FLastModified > 0) SetRawValue("If-Modified-Since", LocalDateTimeToHttpStr(FLastModified));

  std::string authorization;
  // An authentication object already in place takes precedence over the basic flag and supplies
  // the value itself. Without either, authorization stays empty and no line is written.
  if (FAuthentication) {
    authorization = FAuthentication->Authentication();
  } else if (FBasicAuthentication) {
    // Kept for later requests, with the credentials it was made with.
    FAuthentication = std::make_unique<TPxBasicAuthentication>();
    FAuthentication->Params().SetValue("Username", FUsername);
    FAuthentication->Params().SetValue("Password", FPassword);
    authorization = FAuthentication->Authentication();
  }
  set("Authorization", authorization);
  set("X-HTTP-Method-Override", FMethodOverride);
}

// ---------------------------------------------------------------------------------------------
// TPxResponseHeaderInfo

TPxResponseHeaderInfo::TPxResponseHeaderInfo(TPersistent* owner)
    : TPxEntityHeaderInfo(owner),
      FProxyAuthenticate(TPxHeaderQuotingType::QuoteHTTP),
      FWWWAuthenticate(TPxHeaderQuotingType::QuoteHTTP) {
  TPxResponseHeaderInfo::Clear();
}

void TPxResponseHeaderInfo::Clear() {
  TPxEntityHeaderInfo::Clear();
  FContentType.clear();
  FCharSet.clear();
  FLocation.clear();
  FServer.clear();
  FAcceptPatch.clear();
  FAcceptRanges.clear();
  FWWWAuthenticate.Clear();
  FProxyAuthenticate.Clear();
}

void TPxResponseHeaderInfo::ProcessHeaders() {
  TPxEntityHeaderInfo::ProcessHeaders();
  const THeaderValues value(FRawHeaders);
  const TPxHeaderList& h = FRawHeaders;
  FLocation = value("Location");
  FServer = value("Server");
  FProxyConnection = value("Proxy-Connection");
  // An answer may offer several challenges on separate lines, so they go into lists, not through
  // the single-value lookup. Clearing first keeps the challenges of an earlier answer out.
  FWWWAuthenticate.Clear();
  h.Extract("WWW-Authenticate", &FWWWAuthenticate);
  FProxyAuthenticate.Clear();
  h.Extract("Proxy-Authenticate", &FProxyAuthenticate);
  FAcceptPatch = value("Accept-Patch");
  FAcceptRanges = value("Accept-Ranges");
}

void TPxResponseHeaderInfo::SetHeaders() {
  TPxEntityHeaderInfo::SetHeaders();
  if (HasContentRange() || HasContentRangeInstance()) {
    std::string value = FContentRangeUnits.empty() ? std::string("bytes") : FContentRangeUnits;
    value += ' ';
    value += HasContentRange()
                 ? std::to_string(FContentRangeStart) + "-" + std::to_string(FContentRangeEnd)
                 : std::string("*");
    value += '/';
    value += HasContentRangeInstance() ? std::to_string(FContentRangeInstanceLength) : "*";
    SetRawValue("Content-Range", value);
  }
  if (!FAcceptPatch.empty()) SetRawValue("Accept-Patch", FAcceptPatch);
  if (!FAcceptRanges.empty()) SetRawValue("Accept-Ranges", FAcceptRanges);
  if (FLastModified > 0) SetRawValue("Last-Modified", LocalDateTimeToHttpStr(FLastModified));
}

// ---------------------------------------------------------------------------------------------
// TPxMetaHTTPEquiv

void TPxMetaHTTPEquiv::ProcessMetaHTTPEquiv(TStream* stream) {
  std::string charset;
  PxGlobalProtocols::ParseMetaHTTPEquiv(stream, &FRawHeaders, charset);
  // With no header lines found the fields keep their values, where ProcessHeaders would have reset
  // them.
  if (FRawHeaders.Count() > 0) ProcessHeaders();
  // Set after ProcessHeaders, which may itself store a charset from the Content-Type line; the one
  // reported by the parser has the last word.
  if (!charset.empty()) FCharSet = charset;
}

// ---------------------------------------------------------------------------------------------
// TPxProxyConnectionInfo

TPxProxyConnectionInfo::TPxProxyConnectionInfo() {
  Clear();
}

void TPxProxyConnectionInfo::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TPxProxyConnectionInfo*>(&source)) {
    FPassword = other->FPassword;
    // Port and server go through their setters so that an authentication object made for a
    // different proxy is dropped.
    SetProxyPort(other->FPort);
    SetProxyServer(other->FServer);
    FUsername = other->FUsername;
    FBasicAuthentication = other->FBasicAuthentication;
    return;
  }
  TPersistent::Assign(source);
}

void TPxProxyConnectionInfo::Clear() {
  FServer.clear();
  FUsername.clear();
  FPassword.clear();
  FPort = 0;
}

void TPxProxyConnectionInfo::SetProxyPort(int value) {
  // Setting the same port again keeps the authentication object along with whatever it has stored.
  if (value == FPort) return;
  FAuthentication.reset();
  FPort = value;
}

void TPxProxyConnectionInfo::SetProxyServer(std::string_view value) {
  // Host names do not depend on case, so "Proxy" after "proxy" keeps the authentication. The new
  // spelling is stored either way.
  if (!TextIsSame(value, FServer)) FAuthentication.reset();
  FServer = value;
}

// Writes into the caller's list and touches only Proxy-Authorization. The basic object is made at
// the first call that needs it and reused until the port or the server changes.
void TPxProxyConnectionInfo::SetHeaders(TPxHeaderList& headers) {
  std::string value;
  if (FAuthentication) {
    value = FAuthentication->Authentication();
  } else if (FBasicAuthentication) {
    FAuthentication = std::make_unique<TPxBasicAuthentication>();
    FAuthentication->Params().SetValue("Username", FUsername);
    FAuthentication->Params().SetValue("Password", FPassword);
    value = FAuthentication->Authentication();
  }
  // With no credentials to send, a line already in the list is left as it is.
  if (!value.empty()) headers.SetValue("Proxy-Authorization", value);
}

namespace PxHTTPHeaderInfo {

// Compares whole list elements without regard to case: "keep-alive,Upgrade" has the token
// "upgrade", but "closed" does not count as "close".
bool HasToken(std::string_view list, std::string_view token) {
  std::vector<std::string> tokens;
  SplitDelimitedString(list, tokens, ',', true);
  for (const std::string& t : tokens)
    if (TextIsSame(t, token)) return true;
  return false;
}

}  // namespace PxHTTPHeaderInfo

}  // namespace Praxo
