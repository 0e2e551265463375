#include "Protocols/dns/PxDNSServerTCP.h"

#include <chrono>

#include "Protocols/dns/PxDNSServerUDP.h"
#include "core/PxIOHandler.h"

namespace Praxo {

using PxDNSCommonDetail::AppendUInt16;
using namespace PxDNSServerDetail;

// ---------------------------------------------------------------------------------------------
// Zone transfer

std::vector<TPxBytes> TPxDNS_UDPServer::AXFR(TDNSHeader& header, std::string_view name,
                                             const TPxBytes& question, std::string& code) {
  std::vector<TPxBytes> records;
  {
    std::shared_lock lock(FHandedLock);
    std::string q = Lower(WithDot(name));
    if (!IsHandedZoneApex(q)) q = WithoutFirstLabel(q);
    if (!q.empty() && IsHandedZoneApex(q))
      if (TPxDNTreeNode* node = SearchTree(*FHandedTree, q, 6)) node->DumpRecords(records);
  }
  header.SetQr(1);
  header.SetAA(1);
  header.SetTC(0);
  header.SetRA(0);
  header.SetBitCode(static_cast<std::uint16_t>(header.BitCode() & ~0x0060));
  header.SetNSCount(0);
  header.SetARCount(0);
  std::vector<TPxBytes> messages;
  auto start = [&](bool withQuestion, int rcode) {
    header.SetRCode(static_cast<std::uint16_t>(rcode));
    header.SetQDCount(withQuestion ? 1 : 0);
    header.SetANCount(0);
    TPxBytes m = header.GenerateBinaryHeader();
    if (withQuestion) m.insert(m.end(), question.begin(), question.end());
    messages.push_back(std::move(m));
  };
  if (records.empty()) {
    code = "NOTFOUND";
    start(true, 3);
    return messages;
  }
  code = "OK";
  start(true, 0);
  int count = 0;
  for (const TPxBytes& r : records) {
    if (messages.back().size() + r.size() > 65535 || count == 65535) {
      TPxBytes& last = messages.back();
      last[6] = std::uint8_t(count >> 8);
      last[7] = std::uint8_t(count);
      start(false, 0);
      count = 0;
    }
    messages.back().insert(messages.back().end(), r.begin(), r.end());
    ++count;
  }
  TPxBytes& last = messages.back();
  last[6] = std::uint8_t(count >> 8);
  last[7] = std::uint8_t(count);
  return messages;
}

// ---------------------------------------------------------------------------------------------
// TPxDNS_TCPServer

TPxDNS_TCPServer::TPxDNS_TCPServer(TPxDNS_UDPServer* engine) : FEngine(engine) {
  SetDefaultPort(53);
  // Each connection holds a thread: a bounded count keeps slow or idle clients from taking them
  // all.
  SetMaxConnections(cDefaultMaxConnections);
}

TPxDNS_TCPServer::~TPxDNS_TCPServer() {
  StopOnDestroy();
}

void TPxDNS_TCPServer::DoConnect(TPxContext* context) {
  TPxCustomTCPServer::DoConnect(context);
  context->Connection()->IOHandler()->SetReadTimeout(FIdleTimeout);
}

namespace {

// Appends up to count bytes to out by the deadline; false when the deadline passes or the peer
// closes first.
bool ReadBy(TPxIOHandler& io, TPxBytes& out, std::size_t count,
            std::chrono::steady_clock::time_point deadline) {
  TPxBytes piece;
  while (out.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (io.ReadAvailable(piece, count - out.size(), static_cast<int>(left.count())) == 0) return false;
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return true;
}

}  // namespace

bool TPxDNS_TCPServer::DoExecute(TPxContext* context) {
  TPxIOHandler& io = *context->Connection()->IOHandler();
  // An idle connection is closed after IdleTimeout; once a query has begun, all of it must come
  // within QueryTimeout of its first byte, however slowly it drips.
  auto start = std::chrono::steady_clock::now();
  TPxBytes prefix;
  bool whole = ReadBy(io, prefix, 1, start + std::chrono::milliseconds(FIdleTimeout));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FQueryTimeout);
  whole = whole && ReadBy(io, prefix, 2, deadline);
  TPxBytes query;
  if (whole) whole = ReadBy(io, query, (std::size_t(prefix[0]) << 8) | prefix[1], deadline);
  if (!whole || query.size() < 12 || (query[2] & 0x80) || !FEngine) {
    context->Connection()->Disconnect(false);
    return false;
  }
  TDNSHeader header(query);
  std::vector<TPxBytes> messages;
  TPxSocketHandle peer;
  if (TPxSocketHandle* binding = context->GetBinding()) {
    peer.SetPeerIP(binding->PeerIP());
    peer.SetPeerPort(binding->PeerPort());
  }
  std::string name;
  std::uint16_t type = 0, qclass = 0;
  std::size_t questionEnd = 0;
  if (FAccessControl && FAccessList.IndexOf(peer.PeerIP()) < 0) {
    // Refused, with the header alone (and counts that say so).
    header.SetQr(1);
    header.SetRCode(5);
    header.SetQDCount(0);
    header.SetANCount(0);
    header.SetNSCount(0);
    header.SetARCount(0);
    messages.push_back(header.GenerateBinaryHeader());
  } else if (header.GetOpCode() == 0 && header.QDCount() > 0 &&
             ReadQuestion(query, name, type, qclass, questionEnd) &&
             (type == 252 || type == 251) && qclass == 1) {
    std::string code;
    TPxBytes question(query.begin() + 12, query.begin() + std::ptrdiff_t(questionEnd));
    messages = FEngine->AXFR(header, name, question, code);
  } else {
    TPxBytes reply = FEngine->ProcessQuery(query, peer, true);
    if (!reply.empty()) messages.push_back(std::move(reply));
  }
  for (const TPxBytes& m : messages) {
    TPxBytes framed;
    AppendUInt16(framed, static_cast<std::uint32_t>(m.size()));
    framed.insert(framed.end(), m.begin(), m.end());
    io.Write(framed);
  }
  return true;
}

}  // namespace Praxo
