#include "Protocols/filetransfer/PxTrivialFTP.h"

#include <algorithm>
#include <chrono>

#include "Protocols/filetransfer/PxResourceStringsFileTransfer.h"
#include "rtl/PxFormat.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxStream.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

using namespace PxTrivialFTPBase;
using namespace PxResourceStringsFileTransfer;

TPxTrivialFTP::TPxTrivialFTP() {
  SetPort(69);
  SetReceiveTimeout(4000);
}

TPxTrivialFTP::~TPxTrivialFTP() = default;

std::string TPxTrivialFTP::ModeToStr() const {
  return FMode == TPxTFTPMode::tfNetAscii ? "netascii" : "octet";
}

void TPxTrivialFTP::SendToPeer(const TPxBytes& packet) {
  TPxUDPBase::SendBuffer(FPeerIP, FPeerPort, packet);
}

void TPxTrivialFTP::SendAck(std::uint16_t block) {
  SendToPeer(MakeActPkt(block));
}

void TPxTrivialFTP::RaiseUnexpected() {
  throw EPxTFTPException(PraxoFormat(LoadResString(RSTFTPUnexpectedOp), {FPeerIP, FPeerPort}));
}

void TPxTrivialFTP::StartTransfer(std::uint16_t opcode, const std::string& serverFile,
                                  std::int64_t size) {
  // A NUL would end the name early on the wire: the server would serve another file.
  if (serverFile.find('\0') != std::string::npos)
    throw EPxTFTPException(LoadResString(RSTFTPNulInName));
  SetBufferSize(PxTFTPDefaultBlockSize + PxTFTPDataHeader);
  CloseBinding();  // a fresh port: the transfer's own ID
  FPeerIP = ResolveHost(Host(), IPVersion());
  FPeerPort = Port();
  FPeerKnown = false;
  FWait.emplace();
  TPxBytes request;
  AppendWord(request, opcode);
  auto encoding = PraxoTextEncoding_Default();
  AppendText(request, serverFile, encoding);
  AppendText(request, ModeToStr(), encoding);
  AppendText(request, "blksize", encoding);
  AppendText(request, std::to_string(FRequestedBlockSize), encoding);
  AppendText(request, "tsize", encoding);
  AppendText(request, std::to_string(size), encoding);
  SendToPeer(request);
}

bool TPxTrivialFTP::ReceivePacket(TPxBytes& packet, int timeOut) {
  using Clock = std::chrono::steady_clock;
  timeOut = std::max(timeOut, 0);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeOut);
  // The first wait is the whole time-out, the same for every packet of a transfer, so that the
  // socket's receive time-out is set once; only after a stray datagram is it what is left.
  int wait = timeOut;
  for (;;) {
    std::string ip;
    std::uint16_t port = 0;
    TPxIPVersion version = IPVersion();
    packet.resize(static_cast<std::size_t>(BufferSize()));
    const long count = FWait->Receive(Binding(), packet, ip, port, version, wait);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    if (count < 0) {
      // Nothing in time (or a signal): waits again for what is left, if anything is; a stopped
      // socket waits no more.
      if (left.count() <= 0 || Binding().Stopped()) return false;
      continue;
    }
    packet.resize(static_cast<std::size_t>(count));
    // The server answers from a port of its own; from then on only that address and port.
    if (ip == FPeerIP && (!FPeerKnown || port == FPeerPort)) {
      if (!FPeerKnown) {
        FPeerPort = port;
        FPeerKnown = true;
      }
      return true;
    }
    if (GetWord(packet, 0) != PxTFTPError)
      TPxUDPBase::SendBuffer(ip, port, MakeErrorPkt(5, LoadResString(RSTFTPUnknownTransferID)));
    if (left.count() < 0) return false;
  }
}

void TPxTrivialFTP::RaiseError(const TPxBytes& packet) {
  std::uint16_t code = 0;
  std::string message;
  ReadErrorPacket(packet, code, message);
  RaiseErrorCode(code, message);
}

void TPxTrivialFTP::CheckOptionAck(const TPxBytes& packet, bool fromGet) {
  (void)fromGet;
  try {
    if (int blockSize = ReadOptionAck(packet)) SetBufferSize(blockSize + PxTFTPDataHeader);
  } catch (const std::exception& error) {
    SendError(*this, FPeerIP, FPeerPort, error);
    throw;
  }
}

void TPxTrivialFTP::Get(const std::string& serverFile, TStream& destination) {
  TPxScopeGuard closeAtEnd([this] {
    FWait.reset();
    CloseBinding();
  });
  StartTransfer(PxTFTPRead, serverFile, 0);
  BeginWork(TPxWorkMode::wmRead);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmRead); });
  std::uint16_t expected = 1;
  TPxBytes packet;
  for (;;) {
    if (!ReceivePacket(packet, ReceiveTimeout())) throw EPxTFTPException(LoadResString(RSTimeout));
    switch (GetWord(packet, 0)) {
      case PxTFTPData: {
        if (packet.size() < 4 || GetWord(packet, 2) != expected) break;
        const std::int64_t count = static_cast<std::int64_t>(packet.size()) - PxTFTPDataHeader;
        const bool full = static_cast<int>(packet.size()) >= BufferSize();
        // A full block is acknowledged before it is written, so that the server sends the next
        // one meanwhile; the last one only once it is written, so that a failing write is never
        // a success for the server. A write that fails after its ACK still ends the transfer
        // with an ERROR packet.
        const bool ackFirst = full && expected != 0xFFFF;
        if (ackFirst) SendAck(expected);
        try {
          if (count > 0) destination.WriteBuffer(packet.data() + PxTFTPDataHeader, count);
        } catch (const std::exception& error) {
          SendError(*this, FPeerIP, FPeerPort, error);
          throw;
        }
        DoWork(TPxWorkMode::wmRead, count);
        if (!ackFirst) SendAck(expected);
        if (expected == 0xFFFF) {
          // The block number cannot go on: a full last block means the file does not end here.
          if (full) {
            SendError(*this, FPeerIP, FPeerPort, 4, "");
            RaiseUnexpected();
          }
          return;
        }
        ++expected;
        if (!full) return;
        break;
      }
      case PxTFTPError:
        RaiseError(packet);
      case PxTFTPOptionAck:
        CheckOptionAck(packet, true);
        SendAck(0);
        break;
      default:
        SendError(*this, FPeerIP, FPeerPort, 4, "");
        RaiseUnexpected();
    }
  }
}

void TPxTrivialFTP::Get(const std::string& serverFile, const std::string& localFile) {
  TPxFileCreateStream stream(localFile);
  Get(serverFile, stream);
}

void TPxTrivialFTP::Put(TStream& source, const std::string& serverFile) {
  TPxScopeGuard closeAtEnd([this] {
    FWait.reset();
    CloseBinding();
  });
  std::int64_t remaining = source.Size() - source.Position();
  if (remaining < 0) remaining = 0;
  StartTransfer(PxTFTPWrite, serverFile, remaining);
  BeginWork(TPxWorkMode::wmWrite, remaining);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmWrite); });
  std::uint16_t expectedAck = 0;
  bool outstanding = false;
  bool atEnd = false;
  TPxBytes packet, data, next;
  bool nextReady = false;
  // A DATA packet of the block with up to a block of the stream's next bytes (at most left).
  auto fill = [&](TPxBytes& into, std::uint16_t block, std::int64_t left) {
    const std::int64_t want = std::min<std::int64_t>(BufferSize() - PxTFTPDataHeader, left);
    into.resize(static_cast<std::size_t>(PxTFTPDataHeader + want));
    into[0] = 0;
    into[1] = PxTFTPData;
    into[2] = static_cast<std::uint8_t>(block >> 8);
    into[3] = static_cast<std::uint8_t>(block);
    std::int64_t got = 0;
    try {
      while (got < want) {
        std::int64_t n = source.Read(into.data() + PxTFTPDataHeader + got, want - got);
        if (n <= 0) break;
        got += n;
      }
    } catch (const std::exception& error) {
      SendError(*this, FPeerIP, FPeerPort, error);
      throw;
    }
    into.resize(static_cast<std::size_t>(PxTFTPDataHeader + got));
  };
  auto sendBlock = [&](std::uint16_t block) {
    const std::int64_t room = BufferSize() - PxTFTPDataHeader;
    if (nextReady) {
      std::swap(data, next);
      nextReady = false;
    } else {
      fill(data, block, remaining);
    }
    const std::int64_t got = static_cast<std::int64_t>(data.size()) - PxTFTPDataHeader;
    SendToPeer(data);
    outstanding = true;
    DoWork(TPxWorkMode::wmWrite, got);
    remaining -= got;
    atEnd = got < room;
    expectedAck = block;
    // The next block is read while this one travels and its ACK comes back, so that reading the
    // stream is not part of the round trip each block waits for.
    if (!atEnd && block != 0xFFFF) {
      fill(next, static_cast<std::uint16_t>(block + 1), remaining);
      nextReady = true;
    }
  };
  const int timeOut = std::max(ReceiveTimeout(), 500);
  while (!atEnd || outstanding) {
    if (!ReceivePacket(packet, timeOut)) throw EPxTFTPException(LoadResString(RSTimeout));
    switch (GetWord(packet, 0)) {
      case PxTFTPAck:
        if (packet.size() < 4 || GetWord(packet, 2) != expectedAck) break;
        outstanding = false;
        if (atEnd) break;
        if (expectedAck == 0xFFFF) {
          SendError(*this, FPeerIP, FPeerPort, 3, "");
          throw EPxTFTPAllocationExceeded("");
        }
        sendBlock(static_cast<std::uint16_t>(expectedAck + 1));
        break;
      case PxTFTPError:
        RaiseError(packet);
      case PxTFTPOptionAck:
        if (expectedAck != 0) {
          SendError(*this, FPeerIP, FPeerPort, 4, "");
          RaiseUnexpected();
        }
        CheckOptionAck(packet, false);
        sendBlock(1);
        break;
      default:
        SendError(*this, FPeerIP, FPeerPort, 4, "");
        RaiseUnexpected();
    }
  }
}

void TPxTrivialFTP::Put(const std::string& localFile, const std::string& serverFile) {
  TPxReadFileExclusiveStream stream(localFile);
  Put(stream, serverFile);
}

}  // namespace Praxo
