/*
 * Sends a CONNECT request over a connected IO handler, reads the answer up to its blank line, then
 * returns with the stream ready for the client's protocol or throws. A 407 answer can lead to one
 * more try with credentials: in the same loop if the connection stays open, otherwise by reopening
 * the handler, which comes back through MakeConnection. FAuthorizationRequired carries the need to
 * log in across that reopening.
 */
#include "Protocols/http/PxConnectThroughHttpProxy.h"

#include "Protocols/coders/PxCoderMIME.h"
#include "Protocols/support/PxHeaderList.h"
#include "core/PxExceptionCore.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxGlobal.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

void TPxConnectThroughHttpProxy::Assign(const TPxCustomTransparentProxy& source) {
  if (const auto* other = dynamic_cast<const TPxConnectThroughHttpProxy*>(&source))
    FEnabled = other->FEnabled;
  TPxCustomTransparentProxy::Assign(source);
}

void TPxConnectThroughHttpProxy::MakeConnection(TPxIOHandler& ioHandler, const std::string& host,
                                                std::uint16_t port, TPxIPVersion ipVersion) {
  DoMakeConnection(ioHandler, host, port, FAuthorizationRequired, ipVersion);
}

void TPxConnectThroughHttpProxy::DoMakeConnection(TPxIOHandler& ioHandler, const std::string& host,
                                                  std::uint16_t port, bool login,
                                                  TPxIPVersion ipVersion) {
  (void)ipVersion;
  const IPxTextEncoding utf8 = PraxoTextEncoding_UTF8();
  for (;;) {
    // An IPv6 literal goes in brackets, or the port could not be told from the address.
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    // Host "::1" with port 443 gives "[::1]:443"; a host already in brackets is left as it is.
    const std::string target = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    // A CR, LF, NUL or blank would break the request line apart. The length 4 is given because the
    // NUL would otherwise end the literal.
    if (target.find_first_of(std::string_view("\r\n\0 ", 4)) != std::string::npos)
      throw EPxHttpProxyError("Invalid CONNECT destination");
    ioHandler.WriteBufferOpen();
    try {
      ioHandler.WriteLn("CONNECT " + target + " HTTP/1.0", utf8);
      if (login)
        ioHandler.WriteLn("Proxy-Authorization: Basic " +
                              TPxEncoderMIME::EncodeString(Username() + ":" + Password(), utf8),
                          utf8);
      ioHandler.WriteLn({}, utf8);
    } catch (...) {
      // The buffer must be cancelled before the exception goes on, or the handler would stay in
      // buffered mode with half a request.
      ioHandler.WriteBufferCancel();
      throw;
    }
    ioHandler.WriteBufferClose();

    const std::string status = ioHandler.ReadLn(LF, PxTimeoutDefault, -1, utf8);
    if (status.empty()) return;  // a proxy that answers with an empty line opened the tunnel
    TPxHeaderList headers(TPxHeaderQuotingType::QuoteHTTP);
    std::size_t bytes = 0;
    for (;;) {
      std::string line = ioHandler.ReadLn(LF, PxTimeoutDefault, -1, utf8);
      if (line.empty()) break;
      bytes += line.size();
      if (bytes > (1u << 20)) throw EPxHttpProxyError("The proxy's answer is too long");
      headers.Add(line);
    }
    const std::int64_t length = PraxoStrToInt64(headers.GetValue("Content-Length"), -1);
    // The body is read away so that a second CONNECT on this connection finds its own status line
    // next.
    if (length > 0) ioHandler.Discard(length);

    std::string rest = status;
    Fetch(rest);  // the version
    const std::string text = rest;
    const int code = PraxoStrToInt(Fetch(rest), 200);

    // A 407 to a request that already carried credentials fails this test and reaches the throw
    // below, so the loop cannot go round again.
    if (code == 407 && !login && (!Username().empty() || !Password().empty())) {
      if (!TextIsSame(headers.GetValue("Proxy-Connection"), "close") &&
          !TextIsSame(headers.GetValue("Connection"), "close")) {
        login = true;  // again on the same connection
        continue;
      }
      // A new connection whose CONNECT carries the credentials from the start.
      ioHandler.Close();
      FAuthorizationRequired = true;
      // The guard clears the flag even when Open throws, so a later connection starts without
      // credentials again.
      TPxScopeGuard clear([this] { FAuthorizationRequired = false; });
      ioHandler.Open();
      return;
    }
    if (code != 200) throw EPxHttpProxyError(text);
    return;
  }
}

}  // namespace Praxo
