/*
 * Builds WebDAV requests on top of the HTTP client. A method fills the custom header list of
 * Request(), the state that all of them share, and then hands verb, body and response stream to
 * DoRequest, or to Put and Delete for those two verbs. Range queries, move and copy, and requests
 * made under a lock token each run through a common private helper. A scope object declared before
 * the headers are set clears them once the request has returned or raised, so they do not reach
 * the next request. Since that list belongs to the object, two requests on one object must not
 * overlap.
 */
#include "Protocols/http/PxWebDAV.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "Protocols/support/PxStrings.h"
#include "system/PxStream.h"

namespace Praxo {

namespace {

/// Removes the named custom headers when the call ends, however it ends.
class THeaderScope {
 public:
  // The names are held as views, so they must outlive the scope; the callers pass string literals,
  // which do.
  THeaderScope(TPxHeaderList& headers, std::initializer_list<std::string_view> names)
      : FHeaders(headers), FNames(names.begin(), names.end()) {}
  ~THeaderScope() {
    // An empty value takes the header out of the list. An earlier value that the caller had set
    // under one of these names is therefore not restored.
    for (std::string_view name : FNames) FHeaders.SetValue(name, {});
  }
  // A copy would clear the headers at its own end, possibly before the request has been sent.
  THeaderScope(const THeaderScope&) = delete;
  THeaderScope& operator=(const THeaderScope&) = delete;

 private:
  TPxHeaderList& FHeaders;
  std::vector<std::string_view> FNames;
};

// RowsRange(0, 9) gives "Rows=0-9".
std::string RowsRange(int rangeFrom, int rangeTo) {
  return "Rows=" + std::to_string(rangeFrom) + "-" + std::to_string(rangeTo);
}

/// The token in the form an If header or a Lock-Token header names it.
std::string CodedURL(std::string_view token) {
  return "<" + std::string(token) + ">";
}

const std::vector<std::int16_t> NoIgnoredReplies;

}  // namespace

void TPxWebDAV::DAVPropPatch(std::string_view url, TStream* xml, TStream* response,
                             std::string_view depth) {
  TPxHeaderList& headers = Request().CustomHeaders();
  // Declared before the first SetValue, so the header is also cleared if setting it raises.
  THeaderScope scope(headers, {"Depth"});
  headers.SetValue("Depth", depth);
  DoRequest("PROPPATCH", url, xml, response, NoIgnoredReplies);
}

void TPxWebDAV::RowsRequest(std::string_view method, std::string_view url, TStream* xml,
                            TStream* response, std::string_view depth, int rangeFrom, int rangeTo) {
  TPxHeaderList& headers = Request().CustomHeaders();
  THeaderScope scope(headers, {"Depth"});
  headers.SetValue("Depth", depth);
  // Only a negative rangeTo means no range: 0 to 0 still sends "Rows=0-0". Range is cleared here
  // so that one left in the list by the caller does not limit the result.
  if (rangeTo < 0) {
    headers.SetValue("Range", {});
    DoRequest(method, url, xml, response, NoIgnoredReplies);
    return;
  }
  THeaderScope range(headers, {"Range"});
  headers.SetValue("Range", RowsRange(rangeFrom, rangeTo));
  DoRequest(method, url, xml, response, NoIgnoredReplies);
}

void TPxWebDAV::DAVPropFind(std::string_view url, TStream* xml, TStream* response,
                            std::string_view depth, int rangeFrom, int rangeTo) {
  RowsRequest("PROPFIND", url, xml, response, depth, rangeFrom, rangeTo);
}

void TPxWebDAV::DAVOrderPatch(std::string_view url, TStream* xml) {
  DoRequest("ORDERPATCH", url, xml, nullptr, NoIgnoredReplies);
}

void TPxWebDAV::DAVSearch(std::string_view url, int rangeFrom, int rangeTo, TStream* xml,
                          TStream* response, std::string_view depth) {
  RowsRequest("SEARCH", url, xml, response, depth, rangeFrom, rangeTo);
}

// An empty overwrite or depth leaves that header out, and also drops a value set earlier by the
// caller.
void TPxWebDAV::DestinationRequest(std::string_view method, std::string_view url,
                                   std::string_view destination, TStream* response,
                                   std::string_view overwrite, std::string_view depth) {
  TPxHeaderList& headers = Request().CustomHeaders();
  THeaderScope scope(headers, {"Destination", "Overwrite", "Depth"});
  headers.SetValue("Destination", destination);
  headers.SetValue("Overwrite", overwrite);
  headers.SetValue("Depth", depth);
  DoRequest(method, url, nullptr, response, NoIgnoredReplies);
}

void TPxWebDAV::DAVMove(std::string_view url, std::string_view destination, TStream* response,
                        bool overwrite, std::string_view depth) {
  // RFC 4918 takes a missing Overwrite header for "T".
  DestinationRequest("MOVE", url, destination, response, overwrite ? "" : "F", depth);
}

void TPxWebDAV::DAVCopy(std::string_view url, std::string_view destination, TStream* response,
                        bool overwrite, std::string_view depth) {
  // Unlike DAVMove, this names "T" explicitly; under RFC 4918 both forms allow overwriting.
  DestinationRequest("COPY", url, destination, response, overwrite ? "T" : "F", depth);
}

void TPxWebDAV::SendComment(std::string_view url, std::string_view comment) {
  if (comment.empty()) return;
  TMemoryStream body;
  WriteStringToStream(body,
                      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><propertyupdate "
                      "xmlns:D=\"DAV:\"><set><prop><comment>" +
                          PxStrings::StrXHtmlEncode(comment) +
                          "</comment></prop></set></propertyupdate>",
                      PraxoTextEncoding_UTF8());
  // Writing left the position at the end, so the body is rewound to be read from its first byte.
  body.SetPosition(0);
  DoRequest("PROPPATCH", url, &body, nullptr, NoIgnoredReplies);
}

void TPxWebDAV::DAVCheckIn(std::string_view url, std::string_view comment) {
  // The comment travels in a second request. If CHECKIN raises, no comment is sent; if the
  // comment's PROPPATCH raises, the check-in has already been made.
  DoRequest("CHECKIN", url, nullptr, nullptr, NoIgnoredReplies);
  SendComment(url, comment);
}

void TPxWebDAV::DAVCheckOut(std::string_view url, TStream* xml, std::string_view comment) {
  DoRequest("CHECKOUT", url, xml, nullptr, NoIgnoredReplies);
  SendComment(url, comment);
}

void TPxWebDAV::DAVUnCheckOut(std::string_view url) {
  DoRequest("UNCHECKOUT", url, nullptr, nullptr, NoIgnoredReplies);
}

void TPxWebDAV::DAVLock(std::string_view url, TStream* xml, TStream* response,
                        std::string_view lockToken, std::string_view tags, std::string_view timeOut,
                        bool mustExist, std::string_view depth) {
  TPxHeaderList& headers = Request().CustomHeaders();
  THeaderScope scope(headers, {"Timeout", "If-Match", "If-None-Match", "Depth", "If"});
  headers.SetValue("Timeout", timeOut);
  // Exactly one of the two conditions is sent, the other being emptied: "If-Match: *" requires an
  // existing resource, "If-None-Match: *" requires that there is none.
  headers.SetValue("If-Match", mustExist ? "*" : "");
  headers.SetValue("If-None-Match", mustExist ? "" : "*");
  headers.SetValue("Depth", depth);
  // The token wins when both are given. Token "urn:x" becomes "(<urn:x>)", while tags are put
  // between the parentheses unchanged, so they must carry their own angle brackets.
  if (!lockToken.empty())
    headers.SetValue("If", "(" + CodedURL(lockToken) + ")");
  else if (!tags.empty())
    headers.SetValue("If", "(" + std::string(tags) + ")");
  else
    headers.SetValue("If", {});
  DoRequest("LOCK", url, xml, response, NoIgnoredReplies);
}

void TPxWebDAV::DAVUnLock(std::string_view url, std::string_view lockToken) {
  TPxHeaderList& headers = Request().CustomHeaders();
  THeaderScope scope(headers, {"Lock-Token"});
  // Lock-Token takes the bare "<token>" form, without the parentheses that the If header needs.
  headers.SetValue("Lock-Token", CodedURL(lockToken));
  DoRequest("UNLOCK", url, nullptr, nullptr, NoIgnoredReplies);
}

void TPxWebDAV::DAVReport(std::string_view url, TStream* xml, TStream* response) {
  DoRequest("REPORT", url, xml, response, NoIgnoredReplies);
}

void TPxWebDAV::DAVVersionControl(std::string_view url) {
  DoRequest("VERSION-CONTROL", url, nullptr, nullptr, NoIgnoredReplies);
}

void TPxWebDAV::DAVLabel(std::string_view url, TStream* xml) {
  DoRequest("LABEL", url, xml, nullptr, NoIgnoredReplies);
}

void TPxWebDAV::WithLockToken(std::string_view lockToken, const std::function<void()>& call) {
  TPxHeaderList& headers = Request().CustomHeaders();
  // Without a token, an If header left in the list is dropped first, so the call does not go out
  // under an old condition.
  if (lockToken.empty()) {
    headers.SetValue("If", {});
    call();
    return;
  }
  THeaderScope scope(headers, {"If"});
  headers.SetValue("If", "(" + CodedURL(lockToken) + ")");
  call();
}

void TPxWebDAV::DAVPut(std::string_view url, TStream* source, std::string_view lockToken) {
  // The lambda captures by reference, which holds because WithLockToken runs it before returning
  // and does not keep it.
  WithLockToken(lockToken, [&] { Put(url, source, nullptr); });
}

void TPxWebDAV::DAVDelete(std::string_view url, std::string_view lockToken) {
  WithLockToken(lockToken, [&] { Delete(url); });
}

void TPxWebDAV::DAVMakeCollection(std::string_view url) {
  DoRequest("MKCOL", url, nullptr, nullptr, NoIgnoredReplies);
}

}  // namespace Praxo
