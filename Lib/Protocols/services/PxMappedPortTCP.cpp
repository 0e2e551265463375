/*
 * Relays a TCP connection to a mapped host and port, with one context per client. DoConnect has
 * the context create and connect its outbound client, DoExecute runs the relay until it ends, and
 * DoDisconnect closes the outbound side. When the data is filtered, each chunk passes through
 * FNetData, where the server's data events can read or change it before it is written on. During a
 * filtered relay these writes are collected in the buffers named by FToClient and FToOutbound;
 * otherwise they go straight to the connections.
 */
#include "Protocols/services/PxMappedPortTCP.h"

#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "system/PxException.h"

namespace Praxo {

// ---------------------------------------------------------------------------------------------
// TPxMappedPortContext

TPxMappedPortContext::TPxMappedPortContext(TPxTCPConnection* connection, TPxYarn* yarn,
                                           TPxContextList* list)
    : TPxServerContext(connection, yarn, list) {}

TPxMappedPortContext::~TPxMappedPortContext() = default;

TPxTCPClient& TPxMappedPortContext::NewOutboundClient() {
  auto client = std::make_unique<TPxTCPClient>();
  // Guards the change of the pointer against StopOutbound, which may run on another thread while
  // this context connects.
  std::lock_guard guard(FOutboundLock);
  FOutboundClient = std::move(client);
  return *FOutboundClient;
}

// Only shuts the socket down, which ends a blocked call; the client object stays with the context,
// whose thread may still be using it.
void TPxMappedPortContext::StopOutbound() {
  std::lock_guard guard(FOutboundLock);
  if (FOutboundClient) PxShutdownSocket(FOutboundClient->IOHandler());
}

void TPxMappedPortContext::WriteToClient(const TPxBytes& data) {
  if (data.empty()) return;
  // Within Pass the data is appended to the relay's buffer; outside it, as right after connecting,
  // it is written directly.
  if (FToClient != nullptr)
    FToClient->insert(FToClient->end(), data.begin(), data.end());
  else
    Connection()->IOHandler()->Write(data);
}

void TPxMappedPortContext::WriteToOutbound(const TPxBytes& data) {
  if (data.empty()) return;
  if (FToOutbound != nullptr)
    FToOutbound->insert(FToOutbound->end(), data.begin(), data.end());
  else
    FOutboundClient->IOHandler()->Write(data);
}

bool TPxMappedPortContext::Filtering() const {
  return HandlesData() || (FServer != nullptr && (FServer->OnExecute || FServer->OnOutboundData));
}

bool TPxMappedPortContext::ServerStopping() const {
  return FServer->Terminating();
}

void TPxMappedPortContext::FireLocalClientConnect() {
  FServer->DoLocalClientConnect(this);
}

void TPxMappedPortContext::FireLocalClientData() {
  FServer->DoLocalClientData(this);
}

void TPxMappedPortContext::FireOutboundClientConnect() {
  FServer->DoOutboundClientConnect(this);
}

void TPxMappedPortContext::ReportException(const std::exception& error) {
  FServer->DoException(this, error);
}

void TPxMappedPortContext::HandleLocalClientData() {
  FServer->DoLocalClientData(this);
  WriteToOutbound(FNetData);
}

void TPxMappedPortContext::HandleOutboundClientData() {
  FServer->DoOutboundClientData(this);
  WriteToClient(FNetData);
}

// from is 0 for bytes of the client, otherwise they are the server's. back leads to the sender, so
// a handler can answer the side it is handling: with from == 0, WriteToClient fills back.
void TPxMappedPortContext::Pass(int from, TPxBytes& data, TPxBytes& toOther, TPxBytes& back) {
  FToClient = from == 0 ? &back : &toOther;
  FToOutbound = from == 0 ? &toOther : &back;
  // The destructor clears both pointers even when a handler throws; they name buffers of the
  // caller and must not be used after this call.
  struct TReset {
    TPxMappedPortContext* Self;
    ~TReset() {
      Self->FToClient = nullptr;
      Self->FToOutbound = nullptr;
    }
  } reset{this};
  FNetData.swap(data);
  if (from == 0)
    HandleLocalClientData();
  else
    HandleOutboundClientData();
}

void TPxMappedPortContext::PassBuffered() {
  if (!Filtering()) return;  // the relay passes buffered bytes on first
  TPxIOHandler* sides[2] = {Connection()->IOHandler(), FOutboundClient->IOHandler()};
  for (int i = 0; i < 2; ++i) {
    TPxBuffer& buffer = sides[i]->InputBuffer();
    if (buffer.IsEmpty()) continue;
    FNetData.assign(buffer.Data(), buffer.Data() + buffer.Size());
    buffer.Clear();
    if (i == 0)
      HandleLocalClientData();
    else
      HandleOutboundClientData();
  }
}

void TPxMappedPortContext::CheckForData(bool wait) {
  if (!wait) return PassBuffered();
  const int first =
      PxRelay(*Connection(), *FOutboundClient, [this] { return FServer->Terminating(); },
              Filtering() ? static_cast<TPxRelayFilter*>(this) : nullptr);
  // PxRelay's result tells which side closed first, 1 being the outbound client; DoExecute reads
  // the flag to choose the disconnect event.
  FOutboundClosedFirst = first == 1;
}

void TPxMappedPortContext::OutboundConnect() {
  try {
    TPxTCPClient& client = NewOutboundClient();
    // Port and host are set before the connect event, so an OnConnect handler can still change the
    // target; the timeout is applied after it, so a change there counts too.
    client.SetPort(FServer->MappedPort());
    client.SetHost(FServer->MappedHost());
    FServer->DoLocalClientConnect(this);
    client.SetConnectTimeout(FConnectTimeOut);
    client.Connect();
    FServer->DoOutboundClientConnect(this);
    CheckForData(false);
  } catch (...) {
    // A failure at any step, also an exception from a handler, closes the client connection and
    // goes on to the caller.
    Connection()->Disconnect(false);
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// TPxMappedPortTCP

TPxMappedPortTCP::TPxMappedPortTCP() {
  SetContextClass(PxContextClassOf<TPxMappedPortContext>());
}

TPxMappedPortTCP::~TPxMappedPortTCP() {
  StopOnDestroy();
}

void TPxMappedPortTCP::DoBeforeConnect(TPxContext* context) {
  if (OnBeforeConnect) OnBeforeConnect(context);
}

void TPxMappedPortTCP::DoLocalClientConnect(TPxContext* context) {
  if (OnConnect) OnConnect(context);
}

void TPxMappedPortTCP::DoLocalClientData(TPxContext* context) {
  if (OnExecute) OnExecute(context);
}

void TPxMappedPortTCP::DoOutboundClientConnect(TPxContext* context) {
  if (OnOutboundConnect) OnOutboundConnect(context);
}

void TPxMappedPortTCP::DoOutboundClientData(TPxContext* context) {
  if (OnOutboundData) OnOutboundData(context);
}

void TPxMappedPortTCP::DoOutboundDisconnect(TPxContext* context) {
  if (OnOutboundDisconnect) OnOutboundDisconnect(context);
  context->Connection()->Disconnect(false);
}

void TPxMappedPortTCP::ContextCreated(TPxContext* context) {
  // FServer is set before the base class handles the new context, since the context's event
  // methods use it without a null test.
  if (auto* mapped = dynamic_cast<TPxMappedPortContext*>(context)) mapped->FServer = this;
  TPxCustomTCPServer::ContextCreated(context);
}

void TPxMappedPortTCP::DoConnect(TPxContext* context) {
  // In place of the core's: OnConnect fires once the outbound client is set up.
  DoBeforeConnect(context);
  static_cast<TPxMappedPortContext*>(context)->OutboundConnect();
}

bool TPxMappedPortTCP::DoExecute(TPxContext* context) {
  auto* mapped = static_cast<TPxMappedPortContext*>(context);
  TPxTCPClient* outbound = mapped->OutboundClient();
  // No target was reached (the mapped Telnet and POP3 clients may give up): nothing to relay.
  if (outbound == nullptr || !outbound->Connected()) return false;
  mapped->CheckForData(true);
  // The relay has ended: both sides closed (or the server stops). The outbound side's close came
  // first: its event, and the client connection is closed.
  if (mapped->FOutboundClosedFirst) DoOutboundDisconnect(context);
  return false;
}

void TPxMappedPortTCP::DoDisconnect(TPxContext* context) {
  TPxCustomTCPServer::DoDisconnect(context);
  TPxTCPClient* outbound = static_cast<TPxMappedPortContext*>(context)->OutboundClient();
  if (outbound != nullptr) outbound->Disconnect(false);
}

void TPxMappedPortTCP::DoTerminateContext(TPxContext* context) {
  // The outbound socket is stopped too, because the context's thread may be blocked on it rather
  // than on the client's.
  static_cast<TPxMappedPortContext*>(context)->StopOutbound();
  TPxCustomTCPServer::DoTerminateContext(context);
}

}  // namespace Praxo
