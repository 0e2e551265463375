#include "core/PxIOHandlerStack.h"

#include <cerrno>
#include <exception>

#include "core/PxCustomTransparentProxy.h"
#include "core/PxExceptionCore.h"
#include "core/PxResourceStringsCore.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "rtl/PxScopeGuard.h"

namespace Praxo {

TPxIOHandlerStack::TPxIOHandlerStack() = default;

TPxIOHandlerStack::~TPxIOHandlerStack() = default;

std::unique_ptr<TPxIOHandlerSocket> TPxIOHandlerStack::MakeDefaultIOHandler() {
  return std::make_unique<TPxIOHandlerStack>();
}

void TPxIOHandlerStack::ConnectClient() {
  TPxCustomTransparentProxy* proxy =
      FTransparentProxy && FTransparentProxy->Enabled() ? FTransparentProxy : nullptr;
  std::string host = proxy ? proxy->Host() : FHost;
  std::uint16_t port = proxy ? proxy->Port() : FPort;
  TPxIPVersion version = proxy ? proxy->IPVersion() : FIPVersion;

  DoStatus(TPxStatus::hsResolving,
           PraxoFormat(LoadResString(PxResourceStringsCore::RSStatusResolving), {host}));
  std::vector<TPxSocketAddress> addresses = TPxSocketHandle::ResolveAddresses(host, port, version);

  std::exception_ptr failure;
  for (const TPxSocketAddress& address : addresses) {
    FBinding->CloseSocket();
    FBinding->SetIPVersion(version);
    FBinding->SetReuseSocket(FReuseSocket);
    FBinding->AllocateSocket(SOCK_STREAM);
    DoSocketAllocated();
    if (!FBoundIP.empty() || FBoundPort != 0 || FBoundPortMin != 0 || FBoundPortMax != 0) {
      FBinding->SetIP(FBoundIP);
      FBinding->SetPort(FBoundPort);
      FBinding->SetBoundPortMin(FBoundPortMin);
      FBinding->SetBoundPortMax(FBoundPortMax);
      DoBeforeBind();
      FBinding->Bind();
      DoAfterBind();
    }
    if (!FUseNagle) FBinding->SetNoDelay(true);
    FBinding->SetPeerIP(address.IP);
    FBinding->SetPeerPort(port);
    DoStatus(TPxStatus::hsConnecting,
             PraxoFormat(LoadResString(PxResourceStringsCore::RSStatusConnecting), {address.IP}));
    try {
      FBinding->Connect(FConnectTimeout);
      failure = nullptr;
      break;
    } catch (const EPxSocketError&) {
      // Another address of the host may answer.
      failure = std::current_exception();
    }
  }
  if (failure) {
    FBinding->CloseSocket();
    std::rethrow_exception(failure);
  }
  if (proxy) proxy->MakeConnection(*this, FHost, FPort, FIPVersion);
}

bool TPxIOHandlerStack::ReadableImpl(int ms) {
  if (!FBinding) return false;
  try {
    return FBinding->Select(ms < 0 ? -1 : ms);
  } catch (const EPxClosedSocket&) {
    return false;
  }
}

int TPxIOHandlerStack::InputWaitHandle() {
  if (!FBinding || !FOpened || FClosedGracefully || FIntercept != nullptr || !InputBufferIsEmpty())
    return -1;
  return FBinding->Handle();
}

long TPxIOHandlerStack::ReadDataFromSource(std::span<std::uint8_t> buffer) {
  if (!FBinding) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
  // A read without limit: the time-out left by a limited read must not end it.
  if (FBinding->ReceiveTimeout() != 0) FBinding->SetReceiveTimeout(0);
  return FBinding->Receive(buffer.data(), buffer.size());
}

long TPxIOHandlerStack::ReadDataFromSourceWithin(std::span<std::uint8_t> buffer, int ms) {
  if (!FBinding) throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
  return FBinding->ReceiveWithin(buffer.data(), buffer.size(), ms);
}

long TPxIOHandlerStack::WriteDataToTarget(const TPxBytes& buffer, std::size_t offset,
                                          std::size_t length) {
  if (!FBinding || !FOpened)
    throw EPxClosedSocket(LoadResString(PxResourceStringsCore::RSClosedSocket));
  ApplySendTimeout();
  return FBinding->Send(buffer.data() + offset, length, FMoreFollows);
}

void TPxIOHandlerStack::ApplySendTimeout() {
  // The socket's own send time-out bounds a send that moves nothing: a blocking send keeps its
  // speed, and one that moved some bytes returns them, so only a stall of SendTimeout ends it.
  if (FBinding->SendTimeout() != FSendTimeout) FBinding->SetSendTimeout(FSendTimeout);
}

std::int64_t TPxIOHandlerStack::SendFileToTarget(TPxBytes& head, int fileHandle,
                                                 std::int64_t count) {
  if (FIntercept || !FBinding || !FOpened || count <= 0) return -1;
  // The file's bytes go in pieces, so that work events report progress.
  constexpr std::int64_t kPiece = std::int64_t(4) << 20;
  if (!head.empty()) {
    // Held back for the file's first bytes, so that a short answer leaves in one segment.
    FMoreFollows = true;
    TPxScopeGuard sent([this] { FMoreFollows = false; });
    WriteDirect(head);
  }
  ApplySendTimeout();
  std::int64_t sent = 0;
  while (sent < count) {
    long n =
        FBinding->SendFile(fileHandle, static_cast<std::size_t>(std::min(count - sent, kPiece)));
    if (n > 0) {
      sent += n;
      DoWork(TPxWorkMode::wmWrite, n);
      continue;
    }
    // The file ended early, or it is no file the kernel can send (a pipe, a device): the
    // caller's copy loop takes over from here and reports what it finds.
    if (n == 0) break;
    if (sent == 0 && (n == -EINVAL || n == -ENOSYS || n == -EOPNOTSUPP || n == -ESPIPE ||
                      n == -EBADF || n == -EOVERFLOW))
      break;
    if (n == -EAGAIN || n == -EWOULDBLOCK) RaiseWriteTimeout();
    CheckForError(n);
  }
  return sent;
}

long TPxIOHandlerStack::CheckForError(long result) {
  if (result < 0) RaiseError(static_cast<int>(-result));
  return result;
}

void TPxIOHandlerStack::RaiseError(int errorCode) {
  PxRaiseSocketError(errorCode);
}

}  // namespace Praxo
