// The TFTP client: reads a file from a server into a stream (Get) or writes a stream to a server
// (Put) on the caller's thread. After the request, only datagrams from the server's address and
// the port of its first reply (the transfer's ID, RFC 1350) count; others get ERROR 5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Protocols/filetransfer/PxTrivialFTPBase.h"
#include "core/PxUDPClient.h"
#include "rtl/PxStreams.h"

namespace Praxo {

class TPxTrivialFTP : public TPxUDPClient {
 public:
  TPxTrivialFTP();
  ~TPxTrivialFTP() override;

  TPxTFTPMode TransferMode() const { return FMode; }
  void SetTransferMode(TPxTFTPMode value) { FMode = value; }
  /// Sent as the "blksize" option (1500 by default).
  int RequestedBlockSize() const { return FRequestedBlockSize; }
  void SetRequestedBlockSize(int value) { FRequestedBlockSize = value; }
  /// The transfer partner: the server's address and the port of its first reply.
  const std::string& PeerIP() const { return FPeerIP; }
  std::uint16_t PeerPort() const { return FPeerPort; }

  /// Reads the server's file into the stream (written from its position).
  void Get(const std::string& serverFile, TStream& destination);
  /// Reads the server's file into a local file it creates.
  void Get(const std::string& serverFile, const std::string& localFile);
  /// Sends the stream from its position to its end.
  void Put(TStream& source, const std::string& serverFile);
  void Put(const std::string& localFile, const std::string& serverFile);

  /// "netascii" or "octet".
  std::string ModeToStr() const;

 protected:
  void SendAck(std::uint16_t block);
  /// Reads an OACK: blksize sets the packet size, tsize is accepted; anything else is answered
  /// with an ERROR packet and raised.
  void CheckOptionAck(const TPxBytes& packet, bool fromGet);
  /// Raises the exception of an ERROR packet.
  [[noreturn]] void RaiseError(const TPxBytes& packet);

 private:
  void StartTransfer(std::uint16_t opcode, const std::string& serverFile, std::int64_t size);
  /// One datagram of the transfer partner within the time-out; false when none came.
  bool ReceivePacket(TPxBytes& packet, int timeOut);
  void SendToPeer(const TPxBytes& packet);
  [[noreturn]] void RaiseUnexpected();

  TPxTFTPMode FMode = TPxTFTPMode::tfOctet;
  int FRequestedBlockSize = 1500;
  std::string FPeerIP;
  std::uint16_t FPeerPort = 0;
  bool FPeerKnown = false;
  std::optional<PxTrivialFTPBase::detail::TPxTFTPAnswerWait> FWait;  ///< during a transfer
};

}  // namespace Praxo
