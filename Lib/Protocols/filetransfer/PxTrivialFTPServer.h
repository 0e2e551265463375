// The TFTP server: answers read and write requests; each accepted request is served by a
// transfer thread of its own with its own UDP socket (a new port: the transfer's ID, RFC 1350)
// that takes datagrams only from the requester's address and port. The application decides about
// access and supplies or receives the data stream through events; without a stream from them the
// server reads and writes regular files beneath RootFolder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Protocols/filetransfer/PxTrivialFTPBase.h"
#include "core/PxThread.h"
#include "core/PxUDPClient.h"
#include "core/PxUDPServer.h"
#include "rtl/PxStreams.h"

namespace Praxo {

class TPxTrivialFTPServer;

struct TPeerInfo {
  std::string PeerIP;
  std::uint16_t PeerPort = 0;
};

/// The application's access decision: it may change the file name, refuse (GrantAccess false),
/// or supply the stream and say whether the server frees it when the transfer ends.
using TAccessFileEvent =
    std::function<void(TPxTrivialFTPServer* sender, std::string& fileName,
                       const TPeerInfo& peerInfo, bool& grantAccess, TStream*& stream,
                       bool& freeStreamOnComplete)>;
/// A transfer ended; the handler may take over the stream by setting it to nullptr.
using TTransferCompleteEvent =
    std::function<void(TPxTrivialFTPServer* sender, bool success, const TPeerInfo& peerInfo,
                       TStream*& stream, bool writeOperation)>;

/// What a read or write request asks for.
struct TPxTFTPRequest {
  std::uint16_t Opcode = 0;  ///< 1 read, 2 write
  std::string FileName;
  TPxTFTPMode Mode = TPxTFTPMode::tfOctet;
  int BlockSize = 512;
  std::int64_t TransferSize = -1;  ///< the "tsize" value, -1 when absent
};

/// The thread that serves one transfer.
class TPxTFTPServerThread : public TPxThread {
 public:
  TPxTFTPServerThread(TPxTrivialFTPServer* owner, TPxTFTPMode mode, const TPeerInfo& peerInfo,
                      TStream* stream, bool freeStream, int requestedBlockSize);
  ~TPxTFTPServerThread() override;

  /// Also wakes the wait for the peer's next datagram.
  void Terminate() override;

 protected:
  void BeforeRun() override;
  void AfterRun() override;
  bool HandleRunException(const std::exception& error) override;
  /// Whether the transfer ended as it should.
  virtual bool Succeeded() const { return FEOT; }
  virtual bool IsWriteOperation() const { return false; }
  /// Sends FResponse, then waits up to the client's time-out for a datagram of the peer; others
  /// get ERROR 5 and change nothing. False when none came.
  bool SendAndReceive(TPxBytes& packet);
  /// SendAndReceive in two steps, for work done while the packet travels.
  void SendResponse();
  bool ReceiveAnswer(TPxBytes& packet);
  /// Waits for the rest of the current time-out (after a datagram that changes nothing).
  bool ReceiveMore(TPxBytes& packet);
  [[noreturn]] void RaiseUnexpected();
  void FreeStream() noexcept;
  std::int64_t StreamPosition() noexcept;

  TStream* FStream;
  std::uint16_t FBlkCounter = 0;
  TPxBytes FResponse;
  TPxBytes FPacket;  ///< the datagram received (kept, so that no block allocates one)
  int FRetryCtr = 0;
  std::unique_ptr<TPxUDPClient> FUDPClient;
  int FRequestedBlkSize;
  bool FEOT = false;
  bool FFreeStrm;
  TPxTrivialFTPServer* FOwner;
  TPxTFTPMode FMode;

 private:
  bool Receive(TPxBytes& packet, bool whole);
  std::int64_t FDeadline = 0;  ///< steady-clock milliseconds the current wait ends at
  PxTrivialFTPBase::detail::TPxTFTPAnswerWait FWait;
};

/// Serves a read request: DATA blocks, each sent again until its ACK comes (three tries).
class TPxTFTPServerSendFileThread : public TPxTFTPServerThread {
 public:
  TPxTFTPServerSendFileThread(TPxTrivialFTPServer* owner, TPxTFTPMode mode,
                              const TPeerInfo& peerInfo, TStream* stream, bool freeStream,
                              int requestedBlockSize, bool sendTransferSize);
  ~TPxTFTPServerSendFileThread() override;

 protected:
  void BeforeRun() override;
  void Run() override;
  /// Only the ACK of the last block ends a read successfully.
  bool Succeeded() const override { return FLastAcked; }

 private:
  /// The next block's bytes, taken from the stream in reads of at least 64 KiB (one read per
  /// block costs a call into the file for every 512 bytes).
  std::size_t ReadBlock(std::uint8_t* data, std::size_t count);
  /// A DATA packet of the block with the next bytes of the stream.
  void MakeBlock(TPxBytes& packet, std::uint16_t block);

  std::int64_t FTransferSize;  ///< the "tsize" answered, -1 when not asked for
  bool FLastAcked = false;
  TPxBytes FReadAhead;          ///< bytes read from the stream and not yet sent
  std::size_t FReadAheadAt = 0;  ///< the first of them not yet sent
  bool FStreamEnded = false;
  TPxBytes FNext;            ///< the block after the one outstanding, read ahead of its ACK
  bool FNextReady = false;
};

/// Serves a write request: the ACK of each block, sent again when the peer repeats a block.
class TPxTFTPServerReceiveFileThread : public TPxTFTPServerThread {
 public:
  TPxTFTPServerReceiveFileThread(TPxTrivialFTPServer* owner, TPxTFTPMode mode,
                                 const TPeerInfo& peerInfo, TStream* stream, bool freeStream,
                                 int requestedBlockSize, std::int64_t transferSize);
  ~TPxTFTPServerReceiveFileThread() override;

 protected:
  void BeforeRun() override;
  void Run() override;
  bool IsWriteOperation() const override { return true; }

 private:
  std::int64_t FTransferSize;
  std::int64_t FReceivedSize = 0;
  bool FAckSent = false;  ///< FResponse went out already: the next pass only waits
};

class TPxTrivialFTPServer : public TPxUDPServer {
 public:
  TPxTrivialFTPServer();
  ~TPxTrivialFTPServer() override;

  /// The folder the server's own files lie beneath ("." by default: the current folder). A
  /// leading "/" of a requested name starts at it, ".." never leaves it, and only regular files
  /// are served.
  const std::string& RootFolder() const { return FRootFolder; }
  void SetRootFolder(std::string value) { FRootFolder = std::move(value); }
  /// Transfers that may run at once (256 by default); a request beyond them gets an ERROR packet.
  int MaxTransfers() const { return FMaxTransfers; }
  void SetMaxTransfers(int value) { FMaxTransfers = value; }

  /// The number of running transfer threads.
  std::size_t ActiveThreads() const { return FThreadList.Count(); }
  /// "octet" and "binary" give tfOctet, "netascii" tfNetAscii (ignoring case); anything else
  /// raises EPxTFTPIllegalOperation.
  static TPxTFTPMode StrToMode(const std::string& text);
  /// Reads a request datagram from the peer; raises the EPxTFTPException its ERROR answer
  /// stands for.
  static TPxTFTPRequest ParseRequest(const TPxBytes& data, const TPeerInfo& peerInfo);

  TAccessFileEvent OnReadFile;
  TAccessFileEvent OnWriteFile;
  TTransferCompleteEvent OnTransferComplete;

 protected:
  friend class TPxTFTPServerThread;
  /// Stops the listeners, then ends and joins every transfer thread.
  void Shutdown() override;
  void DoUDPRead(TPxUDPListenerThread* thread, const TPxBytes& data,
                 TPxSocketHandle* binding) override;
  virtual void DoReadFile(std::string fileName, TPxTFTPMode mode, const TPeerInfo& peerInfo,
                          int requestedBlockSize, bool includeTransferSize);
  virtual void DoWriteFile(std::string fileName, TPxTFTPMode mode, const TPeerInfo& peerInfo,
                           int requestedBlockSize, std::int64_t requestedTransferSize);
  virtual void DoTransferComplete(bool success, const TPeerInfo& peerInfo, TStream*& stream,
                                  bool writeOperation);

 private:
  void StartThread(TPxTFTPServerThread* thread);

  std::string FRootFolder = ".";
  int FMaxTransfers = 256;
  TPxThreadSafeObjectList<TPxTFTPServerThread> FThreadList;
  std::unique_ptr<TPxThreadGroup> FThreadGroup;
};

}  // namespace Praxo
