/*
 * Builds and parses the TFTP packets that carry no file data, turns exceptions into error codes
 * and back, and times the wait for a peer's answer. The packet makers append big-endian words and
 * zero-ended texts to a byte buffer; the readers walk a packet with an index that moves past each
 * text. An exception to be reported passes through ErrorCodeOf and ErrorMessageOf into an ERROR
 * packet, and RaiseErrorCode makes the same class again from a received code. The packet routines
 * keep no state, while the answer waits share one process-wide count of living transfers that
 * decides whether they may poll.
 */
#include "Protocols/filetransfer/PxTrivialFTPBase.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "Protocols/filetransfer/PxResourceStringsFileTransfer.h"
#include "rtl/PxFormat.h"
#include "system/PxTextEncoding.h"

namespace Praxo::PxTrivialFTPBase {

// The 0 for a short packet matches no opcode, but it can equal a real block number or error code,
// so a caller to whom that matters checks the size too. With bytes 00 04 01 02, index 2 gives 258
// and index 3 gives 0.
std::uint16_t GetWord(const TPxBytes& packet, std::size_t index) noexcept {
  // Adding to index, not subtracting from size(), keeps the unsigned arithmetic from wrapping on
  // packets under two bytes.
  if (index + 2 > packet.size()) return 0;
  return static_cast<std::uint16_t>((packet[index] << 8) | packet[index + 1]);
}

void AppendWord(TPxBytes& packet, std::uint16_t value) {
  packet.push_back(static_cast<std::uint8_t>(value >> 8));
  packet.push_back(static_cast<std::uint8_t>(value));
}

void AppendText(TPxBytes& packet, std::string_view text, IPxTextEncoding encoding) {
  if (!encoding) encoding = PraxoTextEncoding_ASCII();
  TPxBytes bytes = encoding->GetBytes(text);
  packet.insert(packet.end(), bytes.begin(), bytes.end());
  packet.push_back(0);
}

// An empty text is a success: index moves on by one, past the zero. On failure text keeps its old
// value as well.
bool ReadText(const TPxBytes& packet, std::size_t& index, std::string& text) {
  for (std::size_t end = index; end < packet.size(); ++end) {
    if (packet[end] != 0) continue;
    TPxBytes bytes(packet.begin() + static_cast<std::ptrdiff_t>(index),
                   packet.begin() + static_cast<std::ptrdiff_t>(end));
    text = PraxoTextEncoding_ASCII()->GetString(bytes);
    index = end + 1;
    return true;
  }
  return false;
}

TPxBytes MakeActPkt(std::uint16_t block) {
  TPxBytes packet;
  packet.reserve(4);
  AppendWord(packet, PxTFTPAck);
  AppendWord(packet, block);
  return packet;
}

TPxBytes MakeErrorPkt(std::uint16_t errorCode, std::string_view message) {
  TPxBytes packet;
  AppendWord(packet, PxTFTPError);
  AppendWord(packet, errorCode);
  AppendText(packet, message, PraxoTextEncoding_Default());
  return packet;
}

// Each turn consumes a name and a value, so the index grows and the loop ends. After the opcode,
// "blksize" and "1428" with their zeros fill bytes 2 to 14, and the result is 1428. If blksize
// comes twice, the later value wins.
int ReadOptionAck(const TPxBytes& packet) {
  using namespace PxResourceStringsFileTransfer;
  int blockSize = 0;
  std::size_t index = 2;
  while (index < packet.size()) {
    std::string name, value;
    if (!ReadText(packet, index, name) || !ReadText(packet, index, value))
      throw EPxTFTPOptionNegotiationFailed("");
    if (name.empty() && value.empty()) continue;
    if (TextIsSame(name, "blksize")) {
      const int size = PraxoStrToInt(value);
      if (size < PxTFTPMinBlockSize || size > PxTFTPMaxBlockSize)
        throw EPxTFTPOptionNegotiationFailed(
            PraxoFormat(LoadResString(RSTFTPUnsupportedOptionValue), {value, name}));
      blockSize = size;
    } else if (!TextIsSame(name, "tsize")) {
      throw EPxTFTPOptionNegotiationFailed(
          PraxoFormat(LoadResString(RSTFTPUnsupportedOption), {name}));
    }
  }
  return blockSize;
}

void ReadErrorPacket(const TPxBytes& packet, std::uint16_t& errorCode, std::string& message) {
  errorCode = GetWord(packet, 2);
  message.clear();
  std::size_t index = 4;
  // Without a closing zero the rest of the packet is the message. The size test keeps begin() + 4
  // inside the packet; one of four bytes or fewer leaves the message empty.
  if (!ReadText(packet, index, message) && packet.size() > 4)
    message = PraxoTextEncoding_ASCII()->GetString(TPxBytes(packet.begin() + 4, packet.end()));
}

// The numbered classes are siblings, so the order of the tests does not matter. Keep the numbers
// in step with RaiseErrorCode.
std::uint16_t ErrorCodeOf(const std::exception& error) noexcept {
  const std::exception* e = &error;
  if (dynamic_cast<const EPxTFTPFileNotFound*>(e)) return 1;
  if (dynamic_cast<const EPxTFTPAccessViolation*>(e)) return 2;
  if (dynamic_cast<const EPxTFTPAllocationExceeded*>(e)) return 3;
  if (dynamic_cast<const EPxTFTPIllegalOperation*>(e)) return 4;
  if (dynamic_cast<const EPxTFTPUnknownTransferID*>(e)) return 5;
  if (dynamic_cast<const EPxTFTPFileAlreadyExists*>(e)) return 6;
  if (dynamic_cast<const EPxTFTPNoSuchUser*>(e)) return 7;
  if (dynamic_cast<const EPxTFTPOptionNegotiationFailed*>(e)) return 8;
  return 0;
}

std::string ErrorMessageOf(const std::exception& error) {
  if (auto* e = dynamic_cast<const Exception*>(&error)) return e->Message();
  return error.what();
}

void RaiseErrorCode(std::uint16_t errorCode, const std::string& message) {
  switch (errorCode) {
    case 1: throw EPxTFTPFileNotFound(message);
    case 2: throw EPxTFTPAccessViolation(message);
    case 3: throw EPxTFTPAllocationExceeded(message);
    case 4: throw EPxTFTPIllegalOperation(message);
    case 5: throw EPxTFTPUnknownTransferID(message);
    case 6: throw EPxTFTPFileAlreadyExists(message);
    case 7: throw EPxTFTPNoSuchUser(message);
    case 8: throw EPxTFTPOptionNegotiationFailed(message);
    default: throw EPxTFTPException(message);
  }
}

void SendError(TPxUDPBase& udp, const std::string& peerIP, std::uint16_t peerPort,
               std::uint16_t errorCode, std::string_view message) {
  udp.SendBuffer(peerIP, peerPort, MakeErrorPkt(errorCode, message));
}

void SendError(TPxUDPBase& udp, const std::string& peerIP, std::uint16_t peerPort,
               const std::exception& error) {
  SendError(udp, peerIP, peerPort, ErrorCodeOf(error), ErrorMessageOf(error));
}

void SendError(TPxSocketHandle& binding, const std::string& peerIP, std::uint16_t peerPort,
               std::uint16_t errorCode, std::string_view message) {
  binding.SendTo(peerIP, peerPort, MakeErrorPkt(errorCode, message), binding.IPVersion());
}

void SendError(TPxSocketHandle& binding, const std::string& peerIP, std::uint16_t peerPort,
               const std::exception& error) {
  SendError(binding, peerIP, peerPort, ErrorCodeOf(error), ErrorMessageOf(error));
}

void SendError(TPxUDPClient& client, std::uint16_t errorCode, std::string_view message) {
  SendError(client, client.Host(), client.Port(), errorCode, message);
}

void SendError(TPxUDPClient& client, const std::exception& error) {
  SendError(client, client.Host(), client.Port(), error);
}

namespace detail {

namespace {

// The transfers of the process that wait with these (their objects alive).
std::atomic<int> GTransfers{0};

// Counts the processors this thread may run on, once, at the first call; later affinity changes
// are not seen. Eight give 4, while one, or a failed query, gives 0 and so no polling.
int SpinningAllowed() {
  static const int allowed = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return processors / 2;
  }();
  return allowed;
}

}  // namespace

TPxTFTPAnswerWait::TPxTFTPAnswerWait() noexcept {
  // Relaxed order is enough, as the count guards no other data: a stale value only changes whether
  // a wait polls or blocks.
  GTransfers.fetch_add(1, std::memory_order_relaxed);
}

TPxTFTPAnswerWait::~TPxTFTPAnswerWait() {
  GTransfers.fetch_sub(1, std::memory_order_relaxed);
}

long TPxTFTPAnswerWait::Receive(TPxSocketHandle& binding, TPxBytes& buffer, std::string& peerIP,
                                std::uint16_t& peerPort, TPxIPVersion& ipVersion,
                                int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // A negative start value sends a wait that does not poll straight to the blocking receive below.
  long count = -EAGAIN;
  if (FSkip > 0) {
    --FSkip;
  } else if (timeoutMs > 0 &&
             GTransfers.load(std::memory_order_relaxed) <= SpinningAllowed()) {
    const auto until = Clock::now() + std::chrono::microseconds(SpinLimitUs);
    do {
      // A time-out of 0 only looks at the socket. A count of 0 is an empty datagram and ends the
      // loop as an answer.
      count = binding.ReceiveFromWithin(buffer, peerIP, peerPort, ipVersion, 0);
    } while (count < 0 && Clock::now() < until && !binding.Stopped());
    if (count >= 0) {
      FBackOff = 1;
    } else {
      // The answer takes longer: the next waits block at once, more of them after each miss.
      FSkip = FBackOff;
      // Misses in a row make 1, 2, 4 and so on up to 1024 waits skip polling; one hit sets this
      // back to 1.
      FBackOff = std::min(FBackOff * 2, MaxBackOff);
    }
  }
  if (count < 0) count = binding.ReceiveFromWithin(buffer, peerIP, peerPort, ipVersion, timeoutMs);
  return count;
}

}  // namespace detail

}  // namespace Praxo::PxTrivialFTPBase
