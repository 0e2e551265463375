// The WebDAV and versioning methods of RFC 4918 and RFC 3253 over the HTTP client: property
// queries and updates, search, copy, move, locks, collections, check-in and check-out, labels
// and reports. Each method is one request with the caller's XML body and response stream; the
// WebDAV headers a method needs stand in Request().CustomHeaders() for that call only and are
// removed again afterwards, also when the request raises.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "Protocols/http/PxHTTP.h"

namespace Praxo {

class TPxWebDAV : public TPxHTTP {
 public:
  TPxWebDAV() = default;

  /// PROPPATCH with the XML body.
  void DAVPropPatch(std::string_view url, TStream* xml, TStream* response, std::string_view depth);
  /// PROPFIND with the XML body; a "Rows=" range when rangeTo is 0 or more.
  void DAVPropFind(std::string_view url, TStream* xml, TStream* response, std::string_view depth,
                   int rangeFrom, int rangeTo);
  /// ORDERPATCH with the XML body.
  void DAVOrderPatch(std::string_view url, TStream* xml);
  /// SEARCH with the XML body; a "Rows=" range when rangeTo is 0 or more.
  void DAVSearch(std::string_view url, int rangeFrom, int rangeTo, TStream* xml, TStream* response,
                 std::string_view depth);
  /// MOVE to the destination ("Overwrite: F" unless overwrite).
  void DAVMove(std::string_view url, std::string_view destination, TStream* response,
               bool overwrite, std::string_view depth);
  /// COPY to the destination ("Overwrite: T" or "F").
  void DAVCopy(std::string_view url, std::string_view destination, TStream* response,
               bool overwrite, std::string_view depth);
  /// CHECKIN, then the comment set by PROPPATCH when there is one.
  void DAVCheckIn(std::string_view url, std::string_view comment);
  /// CHECKOUT with the XML body, then the comment set by PROPPATCH when there is one.
  void DAVCheckOut(std::string_view url, TStream* xml, std::string_view comment);
  void DAVUnCheckOut(std::string_view url);
  /// LOCK with the XML body. mustExist sends "If-Match: *", else "If-None-Match: *"; the If
  /// header names the lock token, else the tags, else is not sent.
  void DAVLock(std::string_view url, TStream* xml, TStream* response, std::string_view lockToken,
               std::string_view tags, std::string_view timeOut, bool mustExist,
               std::string_view depth);
  void DAVUnLock(std::string_view url, std::string_view lockToken);
  void DAVReport(std::string_view url, TStream* xml, TStream* response);
  void DAVVersionControl(std::string_view url);
  void DAVLabel(std::string_view url, TStream* xml);
  /// PUT of the source under the lock token (when given); the answer's body is dropped.
  void DAVPut(std::string_view url, TStream* source, std::string_view lockToken);
  /// DELETE under the lock token (when given); the answer's body is dropped.
  void DAVDelete(std::string_view url, std::string_view lockToken);
  /// MKCOL.
  void DAVMakeCollection(std::string_view url);

 private:
  /// PROPFIND or SEARCH with a Depth and, when rangeTo is 0 or more, a "Rows=" range.
  void RowsRequest(std::string_view method, std::string_view url, TStream* xml, TStream* response,
                   std::string_view depth, int rangeFrom, int rangeTo);
  /// MOVE or COPY with Destination, Overwrite (none when empty) and Depth.
  void DestinationRequest(std::string_view method, std::string_view url,
                          std::string_view destination, TStream* response,
                          std::string_view overwrite, std::string_view depth);
  /// Runs the call with an If header naming the lock token (none without a token).
  void WithLockToken(std::string_view lockToken, const std::function<void()>& call);
  /// Sends the comment as a DAV:comment property update.
  void SendComment(std::string_view url, std::string_view comment);
};

}  // namespace Praxo
