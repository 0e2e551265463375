#include "Protocols/services/PxEchoServer.h"

#include "core/PxContext.h"
#include "core/PxIOHandler.h"
#include "core/PxTCPConnection.h"

namespace Praxo {

namespace {
// The most one turn takes and writes back: a client that sends much gets large writes back.
constexpr std::size_t EchoChunk = 64 * 1024;
}  // namespace

TPxECHOServer::TPxECHOServer() {
  SetDefaultPort(PxEcho::EchoPort);
}

TPxECHOServer::~TPxECHOServer() {
  StopOnDestroy();  // the connection threads use this object's DoExecute
}

bool TPxECHOServer::DoExecute(TPxContext* context) {
  TPxIOHandler& io = *context->Connection()->IOHandler();
  TPxBytes data;
  // A client that sends and never reads blocks the write, which holds TCP's window shut on it:
  // what the server keeps stays one chunk.
  if (io.ReadAvailable(data, EchoChunk, PxTimeoutInfinite) > 0) io.Write(data);
  return true;
}

}  // namespace Praxo
