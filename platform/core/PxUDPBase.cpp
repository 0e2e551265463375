/*
 * Gives UDP clients and servers a datagram socket made on first use, and the calls that send and
 * receive through it. Sending and receiving both reach the socket through the virtual GetBinding,
 * so a derived class can supply another one. The shorter overloads fill in defaults and end in the
 * fullest one, where a receive first passes WaitReadable. CloseBinding here only drops the socket;
 * the next use opens a fresh one from the current settings.
 */
#include "core/PxUDPBase.h"

#include <sys/socket.h>

#include "system/PxException.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

TPxUDPBase::TPxUDPBase() : FIPVersion(TPxIPVersion::Id_IPv4) {}

TPxUDPBase::~TPxUDPBase() = default;

void TPxUDPBase::SetIPVersion(TPxIPVersion value) {
  if (value == FIPVersion) return;
  FIPVersion = value;
  CloseBinding();  // the next use makes a socket of the new family
}

void TPxUDPBase::SetBroadcastEnabled(bool value) {
  FBroadcastEnabled = value;
  if (FBinding) FBinding->SetBroadcastEnabled(value);
}

TPxSocketHandle* TPxUDPBase::GetBinding() {
  if (!FBinding) {
    // The handle is stored only after OpenBinding succeeds, so a failed opening leaves FBinding
    // empty and the next call tries again.
    auto binding = std::make_unique<TPxSocketHandle>();
    OpenBinding(*binding);
    FBinding = std::move(binding);
  }
  return FBinding.get();
}

void TPxUDPBase::CloseBinding() {
  FBinding.reset();
}

void TPxUDPBase::OpenBinding(TPxSocketHandle& binding) {
  binding.SetIPVersion(FIPVersion);
  binding.AllocateSocket(SOCK_DGRAM);
  if (FBroadcastEnabled) binding.SetBroadcastEnabled(true);
}

std::string TPxUDPBase::ResolveHost(const std::string& host, TPxIPVersion ipVersion) const {
  return TPxSocketHandle::ResolveAddresses(host, 0, ipVersion).front().IP;
}

void TPxUDPBase::SendBuffer(const std::string& host, std::uint16_t port, TPxIPVersion ipVersion,
                            const TPxBytes& buffer) {
  GetBinding()->SendTo(host, port, buffer, ipVersion);
}

void TPxUDPBase::SendBuffer(const std::string& host, std::uint16_t port, const TPxBytes& buffer) {
  SendBuffer(host, port, FIPVersion, buffer);
}

bool TPxUDPBase::WaitReadable(int timeOut) {
  // The default is replaced before the sign test, so a negative ReceiveTimeout also means an
  // endless wait.
  if (timeOut == PxTimeoutDefault) timeOut = FReceiveTimeout;
  return GetBinding()->Select(timeOut < 0 ? PxTimeoutInfinite : timeOut);
}

int TPxUDPBase::ReceiveBuffer(TPxBytes& buffer, std::string& peerIP, std::uint16_t& peerPort,
                              TPxIPVersion& peerIPVersion, int timeOut) {
  if (!WaitReadable(timeOut)) {
    buffer.clear();
    return 0;
  }
  // Makes room for the largest datagram, then cuts the buffer to what came: 8192 bytes, then 20
  // for a 20-byte datagram. An empty datagram gives 0, as a time-out does.
  buffer.resize(static_cast<std::size_t>(FBufferSize));
  std::size_t count = GetBinding()->ReceiveFrom(buffer, peerIP, peerPort, peerIPVersion);
  buffer.resize(count);
  return static_cast<int>(count);
}

int TPxUDPBase::ReceiveBuffer(TPxBytes& buffer, std::string& peerIP, std::uint16_t& peerPort,
                              int timeOut) {
  TPxIPVersion version = FIPVersion;
  return ReceiveBuffer(buffer, peerIP, peerPort, version, timeOut);
}

int TPxUDPBase::ReceiveBuffer(TPxBytes& buffer, int timeOut) {
  std::string ip;
  std::uint16_t port = 0;
  return ReceiveBuffer(buffer, ip, port, timeOut);
}

std::string TPxUDPBase::ReceiveString(int timeOut, IPxTextEncoding encoding) {
  TPxBytes buffer;
  if (ReceiveBuffer(buffer, timeOut) == 0) return {};
  if (!encoding) encoding = PraxoTextEncoding_8Bit();
  return encoding->GetString(buffer);
}

}  // namespace Praxo
