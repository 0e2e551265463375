// A SOCKS client's bytes (version byte, greeting, login, request) read by the server's request
// reader over a stream: it must refuse or hand over a command, never read a host name or user
// of more than 255 bytes, and write only whole replies of the client's version.
#include <memory>
#include <string>

#include "FuzzCommon.h"
#include "Protocols/services/PxSocksServer.h"
#include "core/PxIOHandlerStream.h"
#include "core/PxTCPConnection.h"

using namespace Praxo;

namespace {

class TServer : public TPxEventSocksServer {
 public:
  using TPxEventSocksServer::DoExecute;
};

TServer& Server(bool login) {
  static TServer servers[2];
  static bool ready = false;
  if (!ready) {
    for (TServer& s : servers) {
      s.OnAuthenticate = [](TPxSocksServerContext* c, bool& ok) { ok = c->Username() == "u"; };
      s.OnCommandConnect = [](TPxSocksServerContext*, const std::string& host, std::uint16_t) {
        PraxoFuzz::Check(host.size() <= 255, "a host name over 255 bytes", host);
      };
      s.OnCommandBind = s.OnCommandConnect;
    }
    servers[1].SetNeedsAuthentication(true);
    ready = true;
  }
  return servers[login ? 1 : 0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > PraxoFuzz::MaxInput) return 0;
  TMemoryStream in;
  in.WriteBuffer(data + 1, static_cast<std::int64_t>(size - 1));
  in.SetPosition(0);
  TMemoryStream out;
  TPxTCPConnection connection;
  connection.SetIOHandler(std::make_unique<TPxIOHandlerStream>(&in, &out));
  connection.IOHandler()->Open();
  TPxSocksServerContext context(&connection, nullptr, nullptr);
  try {
    Server((data[0] & 1) != 0).DoExecute(&context);
  } catch (const Exception&) {
    // Refusals, a request cut short: the connection ends.
  }
  PraxoFuzz::Check(context.Username().size() <= 255, "a user over 255 bytes");
  // Replies: method and login answers (2 bytes) and one request reply (8 or 10 bytes).
  PraxoFuzz::Check(out.Size() <= 2 + 2 + 22, "more written than the replies");
  return 0;
}
