/*
 * Speaks FSP as a client, a file protocol over UDP in which a numbered request datagram is
 * answered by a reply datagram. The public operations build their bytes and pass them to SendCmd,
 * which repeats the request until it is answered, or to SendCmdOnce, which sends it a single time.
 * Both go through Send and WritePacket on the way out and through ReceiveReply and ReadPacket on
 * the way in, and the operation then parses Data and ExtraData. FSequence pairs replies with
 * requests, and FKey from one reply must go into the next request, so commands run one after
 * another. Connect has to come first, since replies are matched against the address it resolves.
 */
#include "Protocols/filetransfer/PxFSP.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "Protocols/filetransfer/PxResourceStringsFileTransfer.h"
#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "rtl/PxScopeGuard.h"
#include "system/PxStream.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

using namespace PxFSP;
using namespace PxResourceStringsFileTransfer;

namespace {

constexpr int FirstTimeout = 1340;     // ms the first answer is awaited
constexpr int LongestTimeout = 300000;  // ms no wait grows beyond
constexpr int PollStep = 5;            // ms between looks at the abort flag

// Numbers on the wire are big-endian: the bytes 04 00 read as 1024. There is no bounds check here
// or in Get32, so the caller must know that the bytes are there.
std::uint16_t Get16(const TPxBytes& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t Get32(const TPxBytes& b, std::size_t at) {
  // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a first byte of
  // 0x80 or more would be shifted into the sign bit.
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
         (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
}

void Put16(TPxBytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

void Put32(TPxBytes& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v >> 16));
  Put16(b, static_cast<std::uint16_t>(v));
}

// The fold of the protocol's checksum over the first length bytes, the checksum byte counted as
// 0; with the length counted in (what requests carry) or without it (what servers answer with).
std::uint8_t Checksum(const TPxBytes& bytes, std::size_t length, bool withLength) {
  std::uint32_t sum = withLength ? static_cast<std::uint32_t>(length) : 0;
  for (std::size_t i = 0; i < length; ++i)
    if (i != 1) sum += bytes[i];
  // The high part of the sum is added back into the low byte: a sum of 0x1234 gives 0x1234 + 0x12
  // = 0x1246, and 0x46 is kept.
  return static_cast<std::uint8_t>((sum + (sum >> 8)) & 0xFF);
}

// A name on the wire: the text and its zero byte. A NUL inside would end it early there.
TPxBytes NameBytes(const std::string& name) {
  if (name.find('\0') != std::string::npos)
    throw EPxFSPException(LoadResString(RSFSPNulInName));
  TPxBytes out = PraxoTextEncoding_Default()->GetBytes(name);
  out.push_back(0);
  return out;
}

// The text up to the first zero byte (all of it when none).
std::string TextToZero(const TPxBytes& bytes) {
  auto end = std::find(bytes.begin(), bytes.end(), 0);
  return PraxoTextEncoding_Default()->GetString(TPxBytes(bytes.begin(), end));
}

TPxBytes Word(std::uint16_t value) {
  TPxBytes out;
  Put16(out, value);
  return out;
}

// Reads the eight bytes that stat replies and listing entries both begin with: the Unix time at
// the given offset and the size four bytes on. The caller checks that they are there.
void ReadTimes(TPxFSPStatInfo& item, const TPxBytes& data, std::size_t at) {
  item.ModifiedDateGMT = PxGlobalProtocols::UnixDateTimeToDateTime(Get32(data, at));
  item.ModifiedDate = UTCTimeToLocalTime(item.ModifiedDateGMT);
  item.Size = Get32(data, at + 4);
}

TPxFSPPacket Request(std::uint8_t cmd, const TPxBytes& data, const TPxBytes& extraData,
                     std::uint32_t filePosition) {
  TPxFSPPacket request;
  request.Cmd = cmd;
  request.Data = data;
  request.ExtraData = extraData;
  request.FilePosition = filePosition;
  return request;
}

std::int64_t NowMs() {
  // The steady clock does not jump when the system time is set, so a deadline computed from it
  // holds.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TPxFSPPacket

TPxBytes TPxFSPPacket::WritePacket() const {
  TPxBytes out;
  out.reserve(PxFSPHeaderSize + Data.size() + ExtraData.size());
  out.push_back(Cmd);
  // Holds the place of the checksum, which can be computed only when the rest of the packet is in
  // place.
  out.push_back(0);
  Put16(out, Key);
  Put16(out, Sequence);
  // The length field counts Data alone. ExtraData has no length of its own: it is whatever follows
  // Data up to the end of the datagram.
  Put16(out, static_cast<std::uint16_t>(Data.size()));
  Put32(out, FilePosition);
  out.insert(out.end(), Data.begin(), Data.end());
  out.insert(out.end(), ExtraData.begin(), ExtraData.end());
  out[1] = Checksum(out, out.size(), true);
  return out;
}

void TPxFSPPacket::ReadPacket(const TPxBytes& bytes, std::size_t length) {
  // Valid turns true only after the checks have passed. A refused datagram leaves the other fields
  // as they were, so a caller must look at Valid before using them.
  Valid = false;
  length = std::min(length, bytes.size());
  if (length < PxFSPHeaderSize) return;
  const std::uint16_t dataLen = Get16(bytes, 6);
  // A packet that claims more data than arrived is refused, which keeps the copies below inside
  // the buffer.
  if (dataLen + PxFSPHeaderSize > length) return;
  // Either form of the checksum is accepted, with the length counted in or without it.
  if (bytes[1] != Checksum(bytes, length, false) && bytes[1] != Checksum(bytes, length, true))
    return;
  Cmd = bytes[0];
  Key = Get16(bytes, 2);
  Sequence = Get16(bytes, 4);
  DataLen = dataLen;
  FilePosition = Get32(bytes, 8);
  auto data = bytes.begin() + static_cast<std::ptrdiff_t>(PxFSPHeaderSize);
  Data.assign(data, data + dataLen);
  ExtraData.assign(data + dataLen, bytes.begin() + static_cast<std::ptrdiff_t>(length));
  Valid = true;
}

// ---------------------------------------------------------------------------------------------
// TPxFSPListItems

bool TPxFSPListItems::ParseEntries(const TPxBytes& data, std::size_t length) {
  // Adds the entries of one directory block to the list. True means that the end mark was found
  // and the listing is complete; false means that the caller should ask for the next block.
  length = std::min(length, data.size());
  std::size_t pos = 0;
  // An entry needs its 9 fixed bytes (time, size, type); fewer left end the block (the 4-byte
  // alignment after the last entry may step past the end).
  while (pos < length && length - pos >= 9) {
    // The type follows the four-byte time and the four-byte size, hence offset 8; the name starts
    // at offset 9.
    const std::uint8_t type = data[pos + 8];
    std::size_t next = pos + 9;
    if (type == 0) return true;
    if (type == 1 || type == 2 || type == 3) {
      auto nameEnd = std::find(data.begin() + static_cast<std::ptrdiff_t>(pos + 9),
                               data.begin() + static_cast<std::ptrdiff_t>(length), 0);
      // A name whose zero byte is not in this block is incomplete, so no item is made from it.
      if (nameEnd == data.begin() + static_cast<std::ptrdiff_t>(length)) return false;
      next = static_cast<std::size_t>(nameEnd - data.begin()) + 1;
      // A link (type 3) is read past: only files and directories become items.
      if (type != 3) {
        TPxFSPListItem* item = Add();
        item->ItemType = type == 1 ? TPxDirItemType::ditFile : TPxDirItemType::ditDirectory;
        ReadTimes(*item, data, pos);
        item->FileName = PraxoTextEncoding_Default()->GetString(
            TPxBytes(data.begin() + static_cast<std::ptrdiff_t>(pos + 9), nameEnd));
      }
    } else {
      // 42 (skip) says that the rest of the block is filler; any other type is unknown. The
      // listing goes on with the next block either way.
      return false;
    }
    // Entries start at multiples of four. For a name of 3 letters at offset 0, the entry ends at 9
    // + 3 + 1 = 13 and the next one starts at 16.
    pos = (next + 3) & ~std::size_t{3};
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// TPxFSP

TPxFSP::TPxFSP() {
  SetPort(21);
  SetBroadcastEnabled(false);
}

TPxFSP::~TPxFSP() {
  // An exception that left the destructor would end the program, and Disconnect can throw, as it
  // still talks to the server.
  try {
    Disconnect();
  } catch (...) {
    PxIgnoreException("TPxFSP.Destroy");
  }
}

void TPxFSP::SetClientMaxPacketSize(std::uint16_t value) {
  // The check comes before the assignment, so a refused value leaves the old limit in force.
  if (value < 512) throw EPxFSPPacketTooSmall(LoadResString(RSFSPPacketTooSmall));
  FClientMaxPacketSize = value;
}

std::uint16_t TPxFSP::MaxBufferSize() const {
  // Room for the largest packet either side may use, and at least 1024 bytes plus the header. UDP
  // cuts off what does not fit the buffer, and a cut packet would fail the checks in ReadPacket.
  return static_cast<std::uint16_t>(
      std::max<int>(FServerMaxPacketSize, std::max<int>(FClientMaxPacketSize, 1024)) +
      PxFSPHeaderSize);
}

std::uint16_t TPxFSP::PrefPayloadSize() const {
  // The block size for transfers and listings: the smaller of the two limits, less the header, so
  // that a full packet suits both sides.
  return static_cast<std::uint16_t>(std::min(FClientMaxPacketSize, FServerMaxPacketSize) -
                                    PxFSPHeaderSize);
}

void TPxFSP::Connect() {
  // A new session starts without a key and with the default server limits, which stay until
  // Version reads others. SendCmd and SendCmdOnce raise the sequence before sending, so the first
  // request carries 2.
  FSequence = 1;
  FKey = 0;
  FServerMaxThruPut = 0;
  FServerMaxPacketSize = 1024;
  CloseBinding();
  FServerIP = ResolveHost(Host(), IPVersion());
  TPxUDPClient::Connect();
  FEstablished = true;
}

void TPxFSP::Disconnect() {
  // A command still running in another thread has to end first, since the goodbye uses the same
  // socket, key and sequence.
  AbortCmd();
  if (!FEstablished) return;
  // Cleared before the goodbye, so that if it throws, a later call, such as the destructor's, does
  // not send it again.
  FEstablished = false;
  TPxScopeGuard close([this] { CloseBinding(); });
  TPxFSPPacket request, reply;
  request.Cmd = CC_BYE;
  SendCmdOnce(request, reply, true);
}

void TPxFSP::Send(TPxFSPPacket& request) {
  // Key and sequence are stamped at each sending. A repeat carries the same sequence as the first
  // attempt, because FSequence does not change between them.
  request.Key = FKey;
  request.Sequence = FSequence;
  SendBuffer(request.WritePacket());
  if (OnSend) OnSend(this, request);
}

// Waits for one well-formed packet from the server; false on timeout or abort. Whether it answers
// the current request is for the caller to check by its sequence. Refused datagrams do not extend
// the deadline.
bool TPxFSP::ReceiveReply(TPxFSPPacket& reply, int timeOut) {
  const std::int64_t deadline = NowMs() + timeOut;
  TPxBytes buffer;
  for (;;) {
    if (FAbortFlag.Value()) return false;
    const std::int64_t left = deadline - NowMs();
    if (left <= 0) return false;
    // The abort flag is looked at every few milliseconds.
    if (!WaitReadable(static_cast<int>(std::min<std::int64_t>(left, PollStep)))) continue;
    std::string ip;
    std::uint16_t port = 0;
    TPxIPVersion version = IPVersion();
    // The receive below shrinks the buffer to the bytes that came, so it is brought back to full
    // size before each read.
    buffer.resize(MaxBufferSize());
    try {
      buffer.resize(Binding().ReceiveFrom(buffer, ip, port, version));
    } catch (const EPxSocketError& error) {
      if (error.IsConnectionRefused()) continue;  // nothing listens yet: keep waiting
      throw;
    }
    // Only the server's own answers count.
    if (ip != FServerIP || port != Port()) continue;
    reply.ReadPacket(buffer, buffer.size());
    if (!reply.Valid) continue;
    if (OnRecv) OnRecv(this, reply);
    return true;
  }
}

void TPxFSP::CheckError(const TPxFSPPacket& reply, bool raiseOnError) {
  if (reply.Cmd == CC_ERR && raiseOnError) throw EPxFSPProtException(TextToZero(reply.Data));
}

// Repeats the request with growing waits until a reply with its sequence arrives, with no limit on
// the attempts: a silent server holds the caller until AbortCmd is called from another thread. An
// abort ends the call without an exception.
void TPxFSP::SendCmd(TPxFSPPacket& request, TPxFSPPacket& reply, bool raiseOnError) {
  FInCmd.SetValue(true);
  TPxScopeGuard clearInCmd([this] { FInCmd.SetValue(false); });
  ++FSequence;
  FAbortFlag.SetValue(false);
  int timeOut = FirstTimeout;
  bool answered = false;
  while (!FAbortFlag.Value()) {
    Send(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(PollStep));
    // A late reply to an earlier command has another sequence. It counts as a failed attempt, so
    // the request goes out again.
    if (ReceiveReply(reply, timeOut) && reply.Sequence == FSequence) {
      answered = true;
      break;
    }
    // Each wait is half as long again as the last: 1340, 2010, 3015, 4522 ms and so on up to the
    // limit.
    timeOut = static_cast<int>(std::min<double>(std::nearbyint(timeOut * 1.5), LongestTimeout));
  }
  if (answered) FKey = reply.Key;
  // Clearing the flag also tells a waiting AbortCmd that its request was seen.
  FAbortFlag.SetValue(false);
  if (answered) CheckError(reply, raiseOnError);
}

void TPxFSP::SendCmd(std::uint8_t cmd, const TPxBytes& data, const TPxBytes& extraData,
                     std::uint32_t filePosition, TPxFSPPacket& reply, bool raiseOnError) {
  TPxFSPPacket request = Request(cmd, data, extraData, filePosition);
  SendCmd(request, reply, raiseOnError);
}

// For commands that must not be repeated or waited on for long. Replies with another sequence are
// skipped, each starting a new wait; on silence there is no exception, but reply.Valid is false.
void TPxFSP::SendCmdOnce(TPxFSPPacket& request, TPxFSPPacket& reply, bool raiseOnError) {
  FInCmd.SetValue(true);
  TPxScopeGuard clearInCmd([this] { FInCmd.SetValue(false); });
  ++FSequence;
  Send(request);
  while (ReceiveReply(reply, FirstTimeout)) {
    if (reply.Sequence != FSequence) continue;
    FKey = reply.Key;
    CheckError(reply, raiseOnError);
    return;
  }
  reply.Valid = false;
}

void TPxFSP::SendCmdOnce(std::uint8_t cmd, const TPxBytes& data, const TPxBytes& extraData,
                         std::uint32_t filePosition, TPxFSPPacket& reply, bool raiseOnError) {
  TPxFSPPacket request = Request(cmd, data, extraData, filePosition);
  SendCmdOnce(request, reply, raiseOnError);
}

// Asks the running command to stop and waits until it has. It must be called from a thread other
// than the command's: from an OnSend or OnRecv handler it would wait for itself.
void TPxFSP::AbortCmd() {
  if (!FInCmd.Value()) return;
  FAbortFlag.SetValue(true);
  // Both flags are watched because SendCmd clears the abort flag itself, while SendCmdOnce leaves
  // it set and clears only FInCmd.
  while (FAbortFlag.Value() && FInCmd.Value())
    std::this_thread::sleep_for(std::chrono::milliseconds(PollStep));
}

void TPxFSP::Version() {
  TPxFSPPacket reply;
  SendCmdOnce(CC_VERSION, {}, {}, 0, reply);
  if (reply.Valid) ParseVersion(reply);
}

void TPxFSP::ParseVersion(const TPxFSPPacket& reply) {
  if (reply.Data.empty()) return;
  FSystemDesc = TextToZero(reply.Data);
  const TPxBytes& extra = reply.ExtraData;
  if (extra.empty()) return;
  const std::uint8_t flags = extra[0];
  FSystemServerLogs = flags & 0x01;
  FSystemReadOnly = flags & 0x02;
  FSystemReverseLookupRequired = flags & 0x04;
  FSystemPrivateMode = flags & 0x08;
  FThruputControl = flags & 0x10;
  FSystemAcceptsExtraData = flags & 0x20;
  // The throughput limit, when there is one, stands between the flags and the packet size. The
  // extra bytes 10 00 00 40 00 04 00 give a limit of 16384 and a packet size of 1024; without the
  // 0x10 flag the size is at offset 1. Fields missing from a shorter reply keep their values.
  if (FThruputControl) {
    if (extra.size() > 4) FServerMaxThruPut = Get32(extra, 1);
    if (extra.size() > 6) FServerMaxPacketSize = Get16(extra, 5);
  } else if (extra.size() > 2) {
    FServerMaxPacketSize = Get16(extra, 1);
  }
}

// Fetches the directory block by block, the position counting the bytes received so far. An empty
// specifier lists the root.
void TPxFSP::List(const std::string& specifier) {
  FDirectoryListing.Clear();
  const TPxBytes name = NameBytes(specifier.empty() ? "/" : specifier);
  const std::uint16_t blockSize = PrefPayloadSize();
  std::uint32_t position = 0;
  for (;;) {
    TPxFSPPacket reply;
    SendCmd(CC_GET_DIR, name, Word(blockSize), position, reply);
    if (reply.Data.empty()) break;
    position += reply.DataLen;
    const bool ended = FDirectoryListing.ParseEntries(reply.Data, reply.Data.size());
    // A block shorter than asked for is the last one, even without an end mark.
    if (ended || reply.DataLen < blockSize) break;
  }
}

void TPxFSP::GetStatInfo(const std::string& path) {
  TPxFSPPacket reply;
  SendCmd(CC_STAT, NameBytes(path), {}, 0, reply);
  // Nine bytes are needed: time, size and type. A shorter reply leaves the earlier stat
  // information untouched.
  if (reply.Data.size() <= 8) return;
  switch (reply.Data[8]) {
    // Type 0, which ends a listing, says in a stat reply that the path does not exist.
    case 0: throw EPxFSPFileNotFound(LoadResString(RSFSPNotFound));
    case 1: FStatInfo.ItemType = TPxDirItemType::ditFile; break;
    case 2: FStatInfo.ItemType = TPxDirItemType::ditDirectory; break;
    default: break;
  }
  ReadTimes(FStatInfo, reply.Data, 0);
}

void TPxFSP::ParseDirInfo(const TPxBytes& data, const TPxBytes& extraData,
                          TPxFSPDirInfo& dirInfo) {
  dirInfo.ReadMe = TextToZero(data);
  // Without extra data only ReadMe is replaced; the permission flags keep their earlier values.
  if (extraData.empty()) return;
  const std::uint8_t bits = extraData[0];
  dirInfo.OwnsDir = bits & 0x01;
  dirInfo.CanDeleteFiles = bits & 0x02;
  dirInfo.CanAddFiles = bits & 0x04;
  dirInfo.CanMakeDir = bits & 0x08;
  dirInfo.OnlyOwnerCanReadFiles = bits & 0x10;
  dirInfo.HasReadMe = bits & 0x20;
  dirInfo.CanBeListed = bits & 0x40;
  dirInfo.CanRenameFiles = bits & 0x80;
}

void TPxFSP::GetDirInfo(const std::string& directory) {
  GetDirInfo(directory, FDirInfo);
}

void TPxFSP::GetDirInfo(const std::string& directory, TPxFSPDirInfo& dirInfo) {
  TPxFSPPacket reply;
  SendCmd(CC_GET_PRO, NameBytes(directory), {}, 0, reply);
  ParseDirInfo(reply.Data, reply.ExtraData, dirInfo);
}

void TPxFSP::Get(const std::string& sourceFile, TStream& destination, bool resume) {
  const TPxBytes name = NameBytes(sourceFile);
  const TPxBytes blockSize = Word(PrefPayloadSize());
  // Resuming goes on from where the stream stands, so the caller must place it at the end of what
  // it already has.
  std::uint32_t position = resume ? static_cast<std::uint32_t>(destination.Position()) : 0;
  BeginWork(TPxWorkMode::wmRead);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmRead); });
  for (;;) {
    TPxFSPPacket reply;
    SendCmd(CC_GET_FILE, name, blockSize, position, reply);
    // An empty block marks the end of the file. With blocks of 1000 bytes, a file of 2500 is asked
    // for at 0, 1000, 2000 and 2500, the last request bringing nothing.
    if (reply.Data.empty()) break;
    destination.WriteBuffer(reply.Data.data(), static_cast<std::int64_t>(reply.Data.size()));
    DoWork(TPxWorkMode::wmRead, static_cast<std::int64_t>(reply.Data.size()));
    position += reply.DataLen;
  }
}

void TPxFSP::Get(const std::string& sourceFile, const std::string& destFile, bool resume,
                 bool canOverwrite) {
  std::unique_ptr<TStream> stream;
  // Looked up before a stream is opened, since opening one for writing may itself create the file.
  const bool exists = ::access(destFile.c_str(), F_OK) == 0;
  if (canOverwrite && !resume) {
    if (exists) ::unlink(destFile.c_str());
    stream = std::make_unique<TPxFileCreateStream>(destFile);
  } else if (resume && !canOverwrite) {
    stream = std::make_unique<TPxAppendFileStream>(destFile);
  } else if (exists) {
    throw EPxFSPFileAlreadyExists(LoadResString(RSFSPDestinationExists));
  } else {
    stream = std::make_unique<TPxFileCreateStream>(destFile);
  }
  // The download below takes its starting offset from the stream's position, so the stream must
  // stand at the end.
  if (resume) stream->Seek(0, TSeekOrigin::soEnd);
  Get(sourceFile, *stream, resume);
}

// Uploads the content in blocks without naming the file; the closing CC_INSTALL carries the name.
// An empty source sends no blocks, just that command.
void TPxFSP::Put(TStream& source, const std::string& destFile, TDateTime gmtTime) {
  const TPxBytes name = NameBytes(destFile);
  const std::uint16_t blockSize = PrefPayloadSize();
  std::uint32_t position = 0;
  TPxBytes block(blockSize);
  BeginWork(TPxWorkMode::wmWrite);
  TPxScopeGuard endWork([this] { EndWork(TPxWorkMode::wmWrite); });
  for (;;) {
    std::int64_t got = 0;
    // A stream may return less than asked for before its end. The block is filled up first,
    // because a short block is taken below as the last one.
    while (got < blockSize) {
      std::int64_t n = source.Read(block.data() + got, blockSize - got);
      if (n <= 0) break;
      got += n;
    }
    if (got == 0) break;
    TPxFSPPacket reply;
    SendCmd(CC_UP_LOAD, TPxBytes(block.begin(), block.begin() + got), {}, position, reply);
    DoWork(TPxWorkMode::wmWrite, got);
    position += static_cast<std::uint32_t>(got);
    if (got < blockSize) break;
  }
  TPxBytes extra;
  // A time of 0 means that none is given, and the command then goes out without extra data.
  if (gmtTime != 0) Put32(extra, static_cast<std::uint32_t>(PxGlobalProtocols::DateTimeToUnix(gmtTime)));
  TPxFSPPacket reply;
  SendCmd(CC_INSTALL, name, extra, 0, reply);
}

void TPxFSP::Put(const std::string& sourceFile, const std::string& destFile) {
  std::string dest = destFile;
  // Without a destination the file keeps its own name: "/tmp/a.txt" is stored as "a.txt".
  if (dest.empty()) {
    std::size_t slash = sourceFile.rfind('/');
    dest = slash == std::string::npos ? sourceFile : sourceFile.substr(slash + 1);
  }
  TPxReadFileExclusiveStream stream(sourceFile);
  Put(stream, dest, PxGlobalProtocols::GetGMTDateByName(sourceFile));
}

void TPxFSP::Delete(const std::string& fileName) {
  TPxFSPPacket reply;
  SendCmd(CC_DEL_FILE, NameBytes(fileName), {}, 0, reply);
}

void TPxFSP::MakeDir(const std::string& directory) {
  TPxFSPPacket reply;
  SendCmd(CC_MAKE_DIR, NameBytes(directory), {}, 0, reply);
  // The reply is read as directory information and overwrites what GetDirInfo last stored in
  // FDirInfo.
  ParseDirInfo(reply.Data, reply.ExtraData, FDirInfo);
}

void TPxFSP::RemoveDir(const std::string& directory) {
  TPxFSPPacket reply;
  SendCmd(CC_DEL_DIR, NameBytes(directory), {}, 0, reply);
}

void TPxFSP::Rename(const std::string& source, const std::string& destination) {
  // The destination travels as extra data with its zero byte, the position holding its length:
  // the form servers read (source, zero, destination as data names no target to them).
  const TPxBytes target = NameBytes(destination);
  TPxFSPPacket reply;
  // The length includes the zero byte: for "new.txt" the position is 8.
  SendCmd(CC_RENAME, NameBytes(source), target, static_cast<std::uint32_t>(target.size()), reply);
}

}  // namespace Praxo
