// TFTP packets (RFC 1350, with the option extension of RFC 2347 and the blksize and tsize options
// of RFC 2348 and RFC 2349) shared by the client and the server: the opcodes, the transfer
// modes, the error codes and their exception classes, and the ERROR packet routines.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "core/PxSocketHandle.h"
#include "core/PxUDPBase.h"
#include "core/PxUDPClient.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

enum class TPxTFTPMode { tfNetAscii, tfOctet };

/// A TFTP error; the class says the error code (ErrorCodeOf), the message its text.
PX_DECLARE_EXCEPTION(EPxTFTPException, EPxException);
PX_DECLARE_EXCEPTION(EPxTFTPFileNotFound, EPxTFTPException);            ///< code 1
PX_DECLARE_EXCEPTION(EPxTFTPAccessViolation, EPxTFTPException);         ///< code 2
PX_DECLARE_EXCEPTION(EPxTFTPAllocationExceeded, EPxTFTPException);      ///< code 3
PX_DECLARE_EXCEPTION(EPxTFTPIllegalOperation, EPxTFTPException);        ///< code 4
PX_DECLARE_EXCEPTION(EPxTFTPUnknownTransferID, EPxTFTPException);       ///< code 5
PX_DECLARE_EXCEPTION(EPxTFTPFileAlreadyExists, EPxTFTPException);       ///< code 6
PX_DECLARE_EXCEPTION(EPxTFTPNoSuchUser, EPxTFTPException);              ///< code 7
PX_DECLARE_EXCEPTION(EPxTFTPOptionNegotiationFailed, EPxTFTPException);  ///< code 8

namespace PxTrivialFTPBase {

/// Opcodes.
inline constexpr std::uint16_t PxTFTPRead = 1;       ///< RRQ
inline constexpr std::uint16_t PxTFTPWrite = 2;      ///< WRQ
inline constexpr std::uint16_t PxTFTPData = 3;       ///< DATA
inline constexpr std::uint16_t PxTFTPAck = 4;        ///< ACK
inline constexpr std::uint16_t PxTFTPError = 5;      ///< ERROR
inline constexpr std::uint16_t PxTFTPOptionAck = 6;  ///< OACK

/// Block sizes the blksize option may name (RFC 2348), and the size without it.
inline constexpr int PxTFTPMinBlockSize = 8;
inline constexpr int PxTFTPMaxBlockSize = 65464;
inline constexpr int PxTFTPDefaultBlockSize = 512;
/// Bytes before the data of a DATA packet.
inline constexpr int PxTFTPDataHeader = 4;

/// The 16-bit number at index (big-endian); 0 when the bytes end before it.
std::uint16_t GetWord(const TPxBytes& packet, std::size_t index) noexcept;
void AppendWord(TPxBytes& packet, std::uint16_t value);
/// Appends the text (ASCII unless an encoding is given) and its zero byte.
void AppendText(TPxBytes& packet, std::string_view text, IPxTextEncoding encoding = nullptr);
/// Reads the zero-terminated text at index as ASCII and moves index past its zero; false (index
/// unchanged) when the zero is missing.
bool ReadText(const TPxBytes& packet, std::size_t& index, std::string& text);

/// An ACK packet: opcode 4 and the block number.
TPxBytes MakeActPkt(std::uint16_t block);
/// An ERROR packet: opcode 5, the code, the message in the library's default text encoding and
/// a zero byte.
TPxBytes MakeErrorPkt(std::uint16_t errorCode, std::string_view message);

/// Reads the options of an OACK from byte 2 on: the block size it names (0 when it names none);
/// "tsize" is accepted, empty pairs are skipped. A text without its zero, a block size outside 8
/// to 65464 and any other option raise EPxTFTPOptionNegotiationFailed; a block size that is no
/// number raises EConvertError.
int ReadOptionAck(const TPxBytes& packet);
/// The code and message of an ERROR packet (the message ends at its zero or at the packet's end).
void ReadErrorPacket(const TPxBytes& packet, std::uint16_t& errorCode, std::string& message);

/// The error code an exception stands for: its TFTP class, 0 for any other exception.
std::uint16_t ErrorCodeOf(const std::exception& error) noexcept;
/// The message sent for an exception.
std::string ErrorMessageOf(const std::exception& error);
/// Raises the exception class of the error code (EPxTFTPException for 0 and codes above 8).
[[noreturn]] void RaiseErrorCode(std::uint16_t errorCode, const std::string& message);

/// Sends an ERROR packet to the peer through the component's binding.
void SendError(TPxUDPBase& udp, const std::string& peerIP, std::uint16_t peerPort,
               std::uint16_t errorCode, std::string_view message);
void SendError(TPxUDPBase& udp, const std::string& peerIP, std::uint16_t peerPort,
               const std::exception& error);
/// Sends an ERROR packet through a binding (a server answers from the socket the request came
/// to).
void SendError(TPxSocketHandle& binding, const std::string& peerIP, std::uint16_t peerPort,
               std::uint16_t errorCode, std::string_view message);
void SendError(TPxSocketHandle& binding, const std::string& peerIP, std::uint16_t peerPort,
               const std::exception& error);
/// The same, sent to the client's Host and Port.
void SendError(TPxUDPClient& client, std::uint16_t errorCode, std::string_view message);
void SendError(TPxUDPClient& client, const std::exception& error);

namespace detail {

/// The wait for the peer's next datagram in a lock-step transfer, shared by the client and the
/// server's transfers. Each block waits one round trip; on loopback or a LAN the answer comes in
/// tens of microseconds, about what it takes to wake a blocked thread again. So the wait first
/// looks at the socket without blocking for up to SpinLimitUs, then blocks for the rest of the
/// time-out. When an answer takes longer than that, the next waits block at once (1, 2, 4 ... up
/// to MaxBackOff of them after each further miss), so that a slow peer costs no processor time;
/// and only while the process runs no more transfers than half its processors (so none with one
/// processor), so that many transfers do not take the processors they and their peers need. An
/// object lives as long as its transfer: the living ones are the transfers counted.
class TPxTFTPAnswerWait {
 public:
  static constexpr int SpinLimitUs = 100;
  static constexpr int MaxBackOff = 1024;

  TPxTFTPAnswerWait() noexcept;
  ~TPxTFTPAnswerWait();
  TPxTFTPAnswerWait(const TPxTFTPAnswerWait&) = delete;
  TPxTFTPAnswerWait& operator=(const TPxTFTPAnswerWait&) = delete;

  /// One datagram within timeoutMs through the binding (as ReceiveFromWithin): the byte count,
  /// or -EAGAIN when none came in that time or the binding was stopped.
  long Receive(TPxSocketHandle& binding, TPxBytes& buffer, std::string& peerIP,
               std::uint16_t& peerPort, TPxIPVersion& ipVersion, int timeoutMs);

 private:
  int FSkip = 0;     ///< waits left that block at once
  int FBackOff = 1;  ///< how many block at once after the next miss
};

}  // namespace detail

}  // namespace PxTrivialFTPBase

}  // namespace Praxo
