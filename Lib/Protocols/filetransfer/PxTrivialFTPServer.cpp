#include "Protocols/filetransfer/PxTrivialFTPServer.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Protocols/filetransfer/PxResourceStringsFileTransfer.h"
#include "rtl/PxFormat.h"
#include "rtl/PxRtlConsts.h"

namespace Praxo {

using namespace PxTrivialFTPBase;
using namespace PxResourceStringsFileTransfer;

namespace {

constexpr int TransferTimeout = 1500;  // ms a transfer thread waits for each answer
constexpr int MaxTries = 3;            // sends of one packet before the transfer gives up

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class TFileHandle {
 public:
  explicit TFileHandle(int fd = -1) noexcept : FFd(fd) {}
  ~TFileHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const noexcept { return FFd; }
  int Release() noexcept {
    int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  int FFd;
};

// The requested name as a path beneath the root: a leading "/" starts at the root, "." is
// skipped and ".." never climbs above the root.
std::string PathBeneathRoot(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// openat2 with RESOLVE_BENEATH: the kernel refuses any step (a symbolic link included) that would
// leave the root folder. -errno on failure; -ENOSYS where the kernel lacks openat2.
int OpenBeneath(int rootFd, const std::string& path, std::uint64_t flags, std::uint64_t mode) {
  open_how how{};
  // O_PATH takes no other open flags, and a mode goes only with O_CREAT (openat2 refuses both).
  how.flags = flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  int error = errno;
  if (error != ENOSYS) return -error;
  // Without openat2: open the path, then make sure that what was opened lies beneath the root.
  std::string root = "/proc/self/fd/" + std::to_string(rootFd);
  char rootReal[PATH_MAX], fileReal[PATH_MAX];
  if (::realpath(root.c_str(), rootReal) == nullptr) return -errno;
  int file = ::openat(rootFd, path.c_str(), static_cast<int>(how.flags), static_cast<mode_t>(mode));
  if (file < 0) return -errno;
  std::string self = "/proc/self/fd/" + std::to_string(file);
  std::string prefix = std::string(rootReal) + (std::string(rootReal) == "/" ? "" : "/");
  if (::realpath(self.c_str(), fileReal) == nullptr ||
      std::string(fileReal).compare(0, prefix.size(), prefix) != 0) {
    ::close(file);
    return -EXDEV;
  }
  return file;
}

[[noreturn]] void RaiseNotRegular(const std::string& name) {
  throw EPxTFTPAccessViolation(PraxoFormat(LoadResString(RSTFTPAccessDenied), {name}));
}

// A regular file beneath the root, for reading or (created or emptied) for writing. A name that
// leaves the root, a link out of it and anything but a regular file (a folder, a FIFO, a device)
// give EPxTFTPAccessViolation; nothing is opened that could block or act on being opened.
std::unique_ptr<TStream> OpenServedFile(const std::string& root, const std::string& name,
                                        bool write) {
  const std::string path = PathBeneathRoot(name);
  if (path.empty()) RaiseNotRegular(name);
  TFileHandle rootFd(::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto fail = [&](int error) -> std::unique_ptr<TStream> {
    if (error == EXDEV || error == ELOOP || error == EACCES || error == EPERM || error == ENXIO ||
        error == EISDIR || error == ENOTDIR)
      RaiseNotRegular(name);
    std::string reason = SysErrorMessage(error);
    if (!write || error == ENOENT) {
      try {
        throw EFOpenError(PraxoFormat(LoadResString(PxRtlConsts::SFOpenErrorEx), {name, reason}));
      } catch (...) {
        PraxoRaiseOuterException<EPxTFTPFileNotFound>(
            PraxoFormat(LoadResString(PxRtlConsts::SFOpenErrorEx), {name, reason}));
      }
    }
    try {
      throw EFCreateError(PraxoFormat(LoadResString(PxRtlConsts::SFCreateErrorEx), {name, reason}));
    } catch (...) {
      PraxoRaiseOuterException<EPxTFTPAllocationExceeded>(
          PraxoFormat(LoadResString(PxRtlConsts::SFCreateErrorEx), {name, reason}));
    }
  };
  if (rootFd.Get() < 0) return fail(errno);
  // First only look: a FIFO or device is never opened.
  struct stat before {};
  {
    int probe = OpenBeneath(rootFd.Get(), path, O_PATH, 0);
    if (probe >= 0) {
      TFileHandle held(probe);
      if (::fstat(probe, &before) != 0 || !S_ISREG(before.st_mode)) RaiseNotRegular(name);
    } else if (!(write && probe == -ENOENT)) {
      return fail(-probe);
    }
  }
  const std::uint64_t flags = write ? (O_WRONLY | O_CREAT | O_NONBLOCK) : (O_RDONLY | O_NONBLOCK);
  int fd = OpenBeneath(rootFd.Get(), path, flags, 0666);
  if (fd < 0) return fail(-fd);
  TFileHandle file(fd);
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) RaiseNotRegular(name);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (write && ::ftruncate(fd, 0) != 0) return fail(errno);
  return std::make_unique<TOwnedHandleStream>(file.Release());
}

TPxIPVersion VersionOf(const std::string& ip) {
  return ip.find(':') != std::string::npos ? TPxIPVersion::Id_IPv6 : TPxIPVersion::Id_IPv4;
}

void AppendOption(TPxBytes& packet, const char* name, std::int64_t value) {
  if (packet.empty()) AppendWord(packet, PxTFTPOptionAck);
  AppendText(packet, name);
  AppendText(packet, std::to_string(value));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxTFTPServerThread

TPxTFTPServerThread::TPxTFTPServerThread(TPxTrivialFTPServer* owner, TPxTFTPMode mode,
                                         const TPeerInfo& peerInfo, TStream* stream,
                                         bool freeStream, int requestedBlockSize)
    : TPxThread(true, "tftp transfer"),
      FStream(stream),
      FRequestedBlkSize(requestedBlockSize),
      FFreeStrm(freeStream),
      FOwner(owner),
      FMode(mode) {
  FUDPClient = std::make_unique<TPxUDPClient>();
  FUDPClient->SetIPVersion(VersionOf(peerInfo.PeerIP));
  FUDPClient->SetReceiveTimeout(TransferTimeout);
  FUDPClient->SetHost(peerInfo.PeerIP);
  FUDPClient->SetPort(peerInfo.PeerPort);
  FUDPClient->SetBufferSize(requestedBlockSize + PxTFTPDataHeader);
  FUDPClient->GetBinding();  // the transfer's own port, made before any thread can wake it
  SetStackSize(256 * 1024);
}

TPxTFTPServerThread::~TPxTFTPServerThread() {
  StopOnDestroy();
  FreeStream();
  FOwner->FThreadList.Remove(this);  // a thread stopped before it ran never reached AfterRun
}

void TPxTFTPServerThread::Terminate() {
  TPxThread::Terminate();
  // Ends a receive waiting on the socket (and every later one); sending stays possible.
  FUDPClient->Binding().Shutdown(SHUT_RD);
}

void TPxTFTPServerThread::FreeStream() noexcept {
  if (FFreeStrm) delete FStream;
  FStream = nullptr;
}

std::int64_t TPxTFTPServerThread::StreamPosition() noexcept {
  try {
    return FStream ? FStream->Position() : 0;
  } catch (...) {
    return 0;  // a stream that cannot tell its position reports none
  }
}

void TPxTFTPServerThread::BeforeRun() {
  FBlkCounter = 0;
  FRetryCtr = 0;
  FEOT = false;
  FResponse.clear();
  if (FUDPClient->BufferSize() != PxTFTPDefaultBlockSize + PxTFTPDataHeader)
    AppendOption(FResponse, "blksize", FUDPClient->BufferSize() - PxTFTPDataHeader);
}

void TPxTFTPServerThread::RaiseUnexpected() {
  throw EPxTFTPIllegalOperation(PraxoFormat(LoadResString(RSTFTPUnexpectedOp),
                                            {FUDPClient->Host(), FUDPClient->Port()}));
}

void TPxTFTPServerThread::SendResponse() {
  FUDPClient->SendBuffer(FResponse);
}

bool TPxTFTPServerThread::SendAndReceive(TPxBytes& packet) {
  SendResponse();
  return ReceiveAnswer(packet);
}

bool TPxTFTPServerThread::ReceiveAnswer(TPxBytes& packet) {
  FDeadline = NowMs() + FUDPClient->ReceiveTimeout();
  return Receive(packet, true);
}

bool TPxTFTPServerThread::ReceiveMore(TPxBytes& packet) {
  return Receive(packet, false);
}

bool TPxTFTPServerThread::Receive(TPxBytes& packet, bool whole) {
  TPxSocketHandle& binding = FUDPClient->Binding();
  for (;;) {
    if (Terminated()) return false;
    // The first wait after a send is the whole time-out, the same for every block, so that the
    // socket's receive time-out is set once; after a stray datagram it is what is left.
    int wait = FUDPClient->ReceiveTimeout();
    if (!whole) {
      const std::int64_t left = FDeadline - NowMs();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    whole = false;
    std::string ip;
    std::uint16_t port = 0;
    TPxIPVersion version = binding.IPVersion();
    packet.resize(static_cast<std::size_t>(FUDPClient->BufferSize()));
    // One call waits and receives; a stop shuts the socket down, which ends the wait.
    const long count = FWait.Receive(binding, packet, ip, port, version, wait);
    if (binding.Stopped()) return false;
    if (count < 0) continue;  // nothing in time (or a signal): what is left decides
    packet.resize(static_cast<std::size_t>(count));
    if (ip == FUDPClient->Host() && port == FUDPClient->Port()) return true;
    // Another sender: told so, and the transfer goes on as if nothing came (RFC 1350, 4).
    if (GetWord(packet, 0) != PxTFTPError)
      SendError(binding, ip, port, 5, LoadResString(RSTFTPUnknownTransferID));
  }
}

bool TPxTFTPServerThread::HandleRunException(const std::exception& error) {
  try {
    SendError(*FUDPClient, error);
  } catch (...) {
    PxIgnoreException("TPxTFTPServerThread.HandleRunException");
  }
  return false;
}

void TPxTFTPServerThread::AfterRun() {
  TPeerInfo peer{FUDPClient->Host(), FUDPClient->Port()};
  const bool success = Succeeded();
  const bool write = IsWriteOperation();
  try {
    if (FOwner->ThreadedEvent())
      FOwner->DoTransferComplete(success, peer, FStream, write);
    else
      Synchronize([&] { FOwner->DoTransferComplete(success, peer, FStream, write); });
  } catch (...) {
    PxIgnoreException("TPxTrivialFTPServer.OnTransferComplete");
  }
  // The file is closed as the transfer ends, not when the thread object goes.
  FreeStream();
  FOwner->FThreadList.Remove(this);
}

// ---------------------------------------------------------------------------------------------
// TPxTFTPServerSendFileThread

TPxTFTPServerSendFileThread::TPxTFTPServerSendFileThread(TPxTrivialFTPServer* owner,
                                                         TPxTFTPMode mode,
                                                         const TPeerInfo& peerInfo,
                                                         TStream* stream, bool freeStream,
                                                         int requestedBlockSize,
                                                         bool sendTransferSize)
    : TPxTFTPServerThread(owner, mode, peerInfo, stream, freeStream, requestedBlockSize),
      FTransferSize(sendTransferSize ? stream->Size() - stream->Position() : -1) {}

TPxTFTPServerSendFileThread::~TPxTFTPServerSendFileThread() {
  StopOnDestroy();
}

void TPxTFTPServerSendFileThread::BeforeRun() {
  TPxTFTPServerThread::BeforeRun();
  FLastAcked = false;
  FNextReady = false;
  FReadAhead.clear();
  FReadAheadAt = 0;
  FStreamEnded = false;
  if (FTransferSize >= 0) AppendOption(FResponse, "tsize", FTransferSize);
}

std::size_t TPxTFTPServerSendFileThread::ReadBlock(std::uint8_t* data, std::size_t count) {
  constexpr std::size_t ReadAheadSize = 64 * 1024;
  std::size_t got = 0;
  while (got < count) {
    if (FReadAheadAt == FReadAhead.size()) {
      if (FStreamEnded) break;
      FReadAhead.resize(std::max(ReadAheadSize, count));
      FReadAheadAt = 0;
      std::int64_t n = FStream->Read(FReadAhead.data(), static_cast<std::int64_t>(FReadAhead.size()));
      if (n <= 0) {
        FReadAhead.clear();
        FStreamEnded = true;
        break;
      }
      FReadAhead.resize(static_cast<std::size_t>(n));
    }
    const std::size_t take = std::min(count - got, FReadAhead.size() - FReadAheadAt);
    std::memcpy(data + got, FReadAhead.data() + FReadAheadAt, take);
    FReadAheadAt += take;
    got += take;
  }
  return got;
}

void TPxTFTPServerSendFileThread::MakeBlock(TPxBytes& packet, std::uint16_t block) {
  const std::size_t blockSize =
      static_cast<std::size_t>(FUDPClient->BufferSize() - PxTFTPDataHeader);
  packet.resize(PxTFTPDataHeader + blockSize);
  packet[0] = 0;
  packet[1] = PxTFTPData;
  packet[2] = static_cast<std::uint8_t>(block >> 8);
  packet[3] = static_cast<std::uint8_t>(block);
  packet.resize(PxTFTPDataHeader + ReadBlock(packet.data() + PxTFTPDataHeader, blockSize));
}

void TPxTFTPServerSendFileThread::Run() {
  const std::size_t blockSize =
      static_cast<std::size_t>(FUDPClient->BufferSize() - PxTFTPDataHeader);
  if (FResponse.empty()) {
    if (FBlkCounter == 0xFFFF) throw EPxTFTPAllocationExceeded("");
    ++FBlkCounter;
    if (FNextReady) {
      std::swap(FResponse, FNext);
      FNextReady = false;
    } else {
      MakeBlock(FResponse, FBlkCounter);
    }
    if (FResponse.size() < PxTFTPDataHeader + blockSize) FEOT = true;
    FRetryCtr = 0;
  }
  if (FRetryCtr == MaxTries) throw EPxTFTPIllegalOperation(LoadResString(RSTimeout));
  SendResponse();
  // The next block is read while this one travels and its ACK comes back, so that reading the
  // file is not part of the round trip each block waits for.
  if (!FEOT && !FNextReady && FBlkCounter != 0xFFFF) {
    MakeBlock(FNext, static_cast<std::uint16_t>(FBlkCounter + 1));
    FNextReady = true;
  }
  TPxBytes& packet = FPacket;
  bool received = ReceiveAnswer(packet);
  while (received) {
    const std::uint16_t opcode = GetWord(packet, 0);
    if (opcode == PxTFTPAck) {
      if (packet.size() >= 4 && GetWord(packet, 2) == FBlkCounter) {
        FResponse.clear();
        if (FEOT) {
          FLastAcked = true;
          Terminate();
        }
        return;
      }
      // The ACK of an earlier block: the one outstanding is not sent again for it, so that a
      // delayed packet does not double every packet after it (RFC 1123, 4.2.3.1).
      received = ReceiveMore(packet);
      continue;
    }
    if (opcode == PxTFTPError) Abort();
    RaiseUnexpected();
  }
  // Nothing came: the packet goes again, the last one as well.
  ++FRetryCtr;
}

// ---------------------------------------------------------------------------------------------
// TPxTFTPServerReceiveFileThread

TPxTFTPServerReceiveFileThread::TPxTFTPServerReceiveFileThread(
    TPxTrivialFTPServer* owner, TPxTFTPMode mode, const TPeerInfo& peerInfo, TStream* stream,
    bool freeStream, int requestedBlockSize, std::int64_t transferSize)
    : TPxTFTPServerThread(owner, mode, peerInfo, stream, freeStream, requestedBlockSize),
      FTransferSize(transferSize) {}

TPxTFTPServerReceiveFileThread::~TPxTFTPServerReceiveFileThread() {
  StopOnDestroy();
}

void TPxTFTPServerReceiveFileThread::BeforeRun() {
  TPxTFTPServerThread::BeforeRun();
  FReceivedSize = 0;
  FAckSent = false;
  if (FTransferSize != -1) AppendOption(FResponse, "tsize", FTransferSize);
  if (!FResponse.empty()) FBlkCounter = 1;
}

void TPxTFTPServerReceiveFileThread::Run() {
  const int blockSize = FUDPClient->BufferSize() - PxTFTPDataHeader;
  if (FResponse.empty()) {
    FResponse = MakeActPkt(FBlkCounter);
    // After block 65535 the number wraps: a repeat of that block is then told apart from a block
    // beyond it.
    ++FBlkCounter;
    FRetryCtr = 0;
  }
  if (FRetryCtr == MaxTries) throw EPxTFTPIllegalOperation(LoadResString(RSTimeout));
  auto halted = [this] {
    return PraxoFormat(LoadResString(RSTFTPDiskFull), {StreamPosition()});
  };
  auto write = [&](const std::uint8_t* data, std::int64_t count) {
    try {
      if (count > 0) FStream->WriteBuffer(data, count);
    } catch (...) {
      PraxoRaiseOuterException<EPxTFTPAllocationExceeded>(halted());
    }
  };
  TPxBytes& packet = FPacket;
  const bool received = FAckSent ? ReceiveAnswer(packet) : SendAndReceive(packet);
  FAckSent = false;
  if (received) {
    const std::uint16_t opcode = GetWord(packet, 0);
    if (opcode == PxTFTPData) {
      if (packet.size() < 4 || GetWord(packet, 2) != FBlkCounter) return;  // the ACK goes again
      if (FEOT) throw EPxTFTPAllocationExceeded(halted());
      const std::uint8_t* data = packet.data() + PxTFTPDataHeader;
      const std::int64_t count = static_cast<std::int64_t>(packet.size()) - PxTFTPDataHeader;
      if (FTransferSize >= 0 && count > FTransferSize - FReceivedSize) {
        write(data, FTransferSize - FReceivedSize);
        FReceivedSize = FTransferSize;
        FEOT = true;
        throw EPxTFTPAllocationExceeded(halted());
      }
      if (count == blockSize && FBlkCounter != 0xFFFF) {
        // A full block is acknowledged before it is written, so that the peer sends the next
        // one meanwhile; a write that fails then still ends the transfer with an ERROR packet.
        // The last block is acknowledged only once it is written.
        FResponse = MakeActPkt(FBlkCounter);
        ++FBlkCounter;
        FRetryCtr = 0;
        SendResponse();
        FAckSent = true;
        write(data, count);
        FReceivedSize += count;
        return;
      }
      write(data, count);
      FReceivedSize += count;
      FResponse.clear();
      if (count < blockSize) {
        FEOT = true;
      } else if (FBlkCounter == 0xFFFF) {
        // A full block 65535: the file goes on past the last block number.
        throw EPxTFTPAllocationExceeded(halted());
      }
      return;
    }
    if (opcode == PxTFTPError) Abort();
    RaiseUnexpected();
  }
  if (Terminated()) return;
  if (FEOT) {
    Terminate();  // the last ACK went out and the peer sent nothing again
    return;
  }
  ++FRetryCtr;
}

// ---------------------------------------------------------------------------------------------
// TPxTrivialFTPServer

TPxTrivialFTPServer::TPxTrivialFTPServer() : FThreadGroup(std::make_unique<TPxThreadGroup>()) {
  SetDefaultPort(69);
}

TPxTrivialFTPServer::~TPxTrivialFTPServer() {
  StopOnDestroy();
}

TPxTFTPMode TPxTrivialFTPServer::StrToMode(const std::string& text) {
  if (TextIsSame(text, "octet") || TextIsSame(text, "binary")) return TPxTFTPMode::tfOctet;
  if (TextIsSame(text, "netascii")) return TPxTFTPMode::tfNetAscii;
  throw EPxTFTPIllegalOperation(PraxoFormat(LoadResString(RSTFTPUnsupportedTrxMode), {text}));
}

void TPxTrivialFTPServer::Shutdown() {
  TPxUDPServer::Shutdown();  // no request starts a transfer from here on
  FThreadGroup->TerminateAll();
  FThreadGroup->WaitForAll();
}

TPxTFTPRequest TPxTrivialFTPServer::ParseRequest(const TPxBytes& data, const TPeerInfo& peer) {
  TPxTFTPRequest request;
  request.Opcode = GetWord(data, 0);
  auto unexpected = [&]() {
    throw EPxTFTPIllegalOperation(
        PraxoFormat(LoadResString(RSTFTPUnexpectedOp), {peer.PeerIP, peer.PeerPort}));
  };
  if (request.Opcode != PxTFTPRead && request.Opcode != PxTFTPWrite) unexpected();
  std::size_t index = 2;
  std::string modeText;
  if (!ReadText(data, index, request.FileName) || !ReadText(data, index, modeText)) unexpected();
  request.Mode = StrToMode(modeText);
  while (index < data.size()) {
    std::string name, value;
    if (!ReadText(data, index, name) || !ReadText(data, index, value)) unexpected();
    auto refuse = [&]() {
      throw EPxTFTPOptionNegotiationFailed(
          PraxoFormat(LoadResString(RSTFTPUnsupportedOptionValue), {value, name}));
    };
    if (StartsText(name, "blksize")) {
      const int size = IsNumeric(value) ? PraxoStrToInt(value, -1) : -1;
      if (size < PxTFTPMinBlockSize || size > PxTFTPMaxBlockSize) refuse();
      request.BlockSize = size;
    } else if (StartsText(name, "tsize")) {
      const std::int64_t size = IsNumeric(value) ? PraxoStrToInt64(value, -1) : -1;
      if (size < 0 || (request.Opcode == PxTFTPRead && size != 0)) refuse();
      request.TransferSize = size;
    }
  }
  return request;
}

void TPxTrivialFTPServer::DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                                    TPxSocketHandle* binding) {
  TPxUDPServer::DoUDPRead(thread, data, binding);
  const TPeerInfo peer{binding->PeerIP(), binding->PeerPort()};
  const std::uint16_t opcode = GetWord(data, 0);
  // An ERROR is never answered (RFC 1350, 7): two servers would answer each other without end.
  if (opcode == PxTFTPError || peer.PeerPort == 0) return;
  try {
    const TPxTFTPRequest request = ParseRequest(data, peer);
    if (ActiveThreads() >= static_cast<std::size_t>(FMaxTransfers > 0 ? FMaxTransfers : 0))
      throw EPxTFTPException(LoadResString(RSTFTPTooManyTransfers));
    if (request.Opcode == PxTFTPRead)
      DoReadFile(request.FileName, request.Mode, peer, request.BlockSize,
                 request.TransferSize == 0);
    else
      DoWriteFile(request.FileName, request.Mode, peer, request.BlockSize,
                  request.TransferSize);
  } catch (const EPxTFTPException& error) {
    SendError(*binding, peer.PeerIP, peer.PeerPort, error);
  } catch (const std::exception& error) {
    SendError(*binding, peer.PeerIP, peer.PeerPort, error);
    throw;
  }
}

void TPxTrivialFTPServer::StartThread(TPxTFTPServerThread* thread) {
  FThreadList.Add(thread);
  try {
    FThreadGroup->Start(thread);
  } catch (...) {
    FThreadList.Remove(thread);
    delete thread;
    throw;
  }
}

void TPxTrivialFTPServer::DoReadFile(std::string fileName, TPxTFTPMode mode,
                                     const TPeerInfo& peerInfo, int requestedBlockSize,
                                     bool includeTransferSize) {
  bool grant = true;
  TStream* stream = nullptr;
  bool freeStream = true;
  if (OnReadFile) OnReadFile(this, fileName, peerInfo, grant, stream, freeStream);
  std::unique_ptr<TStream> owned(freeStream ? stream : nullptr);
  if (!grant)
    throw EPxTFTPAccessViolation(PraxoFormat(LoadResString(RSTFTPAccessDenied), {fileName}));
  if (stream == nullptr) {
    owned = OpenServedFile(FRootFolder, fileName, false);
    stream = owned.get();
    freeStream = true;
  }
  auto* thread = new TPxTFTPServerSendFileThread(this, mode, peerInfo, stream, freeStream,
                                                 requestedBlockSize, includeTransferSize);
  owned.release();
  StartThread(thread);
}

void TPxTrivialFTPServer::DoWriteFile(std::string fileName, TPxTFTPMode mode,
                                      const TPeerInfo& peerInfo, int requestedBlockSize,
                                      std::int64_t requestedTransferSize) {
  bool grant = true;
  TStream* stream = nullptr;
  bool freeStream = true;
  if (OnWriteFile) OnWriteFile(this, fileName, peerInfo, grant, stream, freeStream);
  std::unique_ptr<TStream> owned(freeStream ? stream : nullptr);
  if (!grant)
    throw EPxTFTPAccessViolation(PraxoFormat(LoadResString(RSTFTPAccessDenied), {fileName}));
  if (stream == nullptr) {
    owned = OpenServedFile(FRootFolder, fileName, true);
    stream = owned.get();
    freeStream = true;
  }
  // The stream is not sized to the announced "tsize" in advance: a transfer that ends short
  // must not leave the file padded beyond the bytes received.
  auto* thread = new TPxTFTPServerReceiveFileThread(this, mode, peerInfo, stream, freeStream,
                                                    requestedBlockSize, requestedTransferSize);
  owned.release();
  StartThread(thread);
}

void TPxTrivialFTPServer::DoTransferComplete(bool success, const TPeerInfo& peerInfo,
                                             TStream*& stream, bool writeOperation) {
  if (OnTransferComplete) OnTransferComplete(this, success, peerInfo, stream, writeOperation);
}

}  // namespace Praxo
