// The FSP client (File Service Protocol, version 2): a connectionless file transfer over UDP in
// which every request is one datagram answered by one datagram, the server hands out a 16-bit key
// the client echoes, and the client sends a request again until an answer with the same
// sequence number comes from the server's address and port. Calls block the caller's thread;
// AbortCmd from another thread ends the command in progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Protocols/ftp/PxFTPList.h"
#include "core/PxThread.h"
#include "core/PxUDPClient.h"
#include "rtl/PxCollections.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStreams.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxFSPException, EPxException);
PX_DECLARE_EXCEPTION(EPxFSPFileAlreadyExists, EPxFSPException);
PX_DECLARE_EXCEPTION(EPxFSPFileNotFound, EPxFSPException);
PX_DECLARE_EXCEPTION(EPxFSPProtException, EPxFSPException);  ///< the server's CC_ERR
PX_DECLARE_EXCEPTION(EPxFSPPacketTooSmall, EPxFSPException);

namespace PxFSP {
/// Command codes (FSP protocol numbers).
inline constexpr std::uint8_t CC_VERSION = 16;
inline constexpr std::uint8_t CC_ERR = 64;
inline constexpr std::uint8_t CC_GET_DIR = 65;
inline constexpr std::uint8_t CC_GET_FILE = 66;
inline constexpr std::uint8_t CC_UP_LOAD = 67;
inline constexpr std::uint8_t CC_INSTALL = 68;
inline constexpr std::uint8_t CC_DEL_FILE = 69;
inline constexpr std::uint8_t CC_DEL_DIR = 70;
inline constexpr std::uint8_t CC_GET_PRO = 71;
inline constexpr std::uint8_t CC_MAKE_DIR = 73;
inline constexpr std::uint8_t CC_BYE = 74;
inline constexpr std::uint8_t CC_STAT = 77;
inline constexpr std::uint8_t CC_RENAME = 78;
/// Bytes before the data.
inline constexpr std::size_t PxFSPHeaderSize = 12;
}  // namespace PxFSP

/// One FSP datagram.
class TPxFSPPacket {
 public:
  TPxFSPPacket() = default;

  /// The datagram, its checksum the protocol's (the length counted in).
  TPxBytes WritePacket() const;
  /// Reads the first length bytes; Valid() tells whether they hold a datagram: at least 12
  /// bytes, a data length within them and a checksum that matches, counted with the length or
  /// without it (the form servers answer with).
  void ReadPacket(const TPxBytes& bytes, std::size_t length);

  std::uint8_t Cmd = 0;
  std::uint16_t Key = 0;
  std::uint16_t Sequence = 0;
  std::uint16_t DataLen = 0;
  std::uint32_t FilePosition = 0;
  TPxBytes Data;
  TPxBytes ExtraData;
  bool Valid = false;
};

/// The status of a file or directory.
class TPxFSPStatInfo : public TCollectionItem {
 public:
  using TCollectionItem::TCollectionItem;
  TDateTime ModifiedDateGMT = 0;
  TDateTime ModifiedDate = 0;  ///< local time
  std::int64_t Size = 0;
  TPxDirItemType ItemType = TPxDirItemType::ditFile;
};

class TPxFSPListItem : public TPxFSPStatInfo {
 public:
  using TPxFSPStatInfo::TPxFSPStatInfo;
  std::string FileName;
};

class TPxFSPListItems : public TTypedCollection<TPxFSPListItem> {
 public:
  /// Adds the entries of one directory block; true when the block held the end of the directory.
  bool ParseEntries(const TPxBytes& data, std::size_t length);
};

/// A directory's protection bits and its readme text.
class TPxFSPDirInfo {
 public:
  bool OwnsDir = false;
  bool CanDeleteFiles = false;
  bool CanAddFiles = false;
  bool CanMakeDir = false;
  bool OnlyOwnerCanReadFiles = false;
  bool HasReadMe = false;
  bool CanBeListed = false;
  bool CanRenameFiles = false;
  std::string ReadMe;
};

class TPxFSP;
using TPxFSPLogEvent = std::function<void(TPxFSP* sender, const TPxFSPPacket& packet)>;

class TPxFSP : public TPxUDPClient {
 public:
  TPxFSP();
  ~TPxFSP() override;

  std::uint16_t ClientMaxPacketSize() const { return FClientMaxPacketSize; }
  /// Raises EPxFSPPacketTooSmall below 512.
  void SetClientMaxPacketSize(std::uint16_t value);
  std::uint16_t ServerMaxPacketSize() const { return FServerMaxPacketSize; }
  std::uint32_t ServerMaxThruPut() const { return FServerMaxThruPut; }
  const std::string& SystemDesc() const { return FSystemDesc; }
  bool SystemServerLogs() const { return FSystemServerLogs; }
  bool SystemReadOnly() const { return FSystemReadOnly; }
  bool SystemReverseLookupRequired() const { return FSystemReverseLookupRequired; }
  bool SystemPrivateMode() const { return FSystemPrivateMode; }
  bool ThruputControl() const { return FThruputControl; }
  bool SystemAcceptsExtraData() const { return FSystemAcceptsExtraData; }
  TPxFSPListItems& DirectoryListing() { return FDirectoryListing; }
  TPxFSPDirInfo& DirInfo() { return FDirInfo; }
  TPxFSPStatInfo& StatInfo() { return FStatInfo; }

  /// Starts a session: sequence 1, key 0, a server packet size of 1024 until Version says more.
  void Connect();
  /// Aborts the command in progress; in a session sends CC_BYE once, waits for its answer at
  /// most as SendCmdOnce does, and closes.
  void Disconnect();
  bool Connected() const { return FEstablished; }

  /// CC_VERSION, sent once: the server's description and flags.
  void Version();
  /// Fills DirectoryListing; an empty specifier lists "/".
  void List(const std::string& specifier = "/");
  void GetStatInfo(const std::string& path);
  void GetDirInfo(const std::string& directory);
  void GetDirInfo(const std::string& directory, TPxFSPDirInfo& dirInfo);
  /// Reads the file into the stream, from the stream's position when resuming.
  void Get(const std::string& sourceFile, TStream& destination, bool resume = false);
  void Get(const std::string& sourceFile, const std::string& destFile, bool resume = false,
           bool canOverwrite = false);
  /// Uploads the stream from its position, then installs it as the destination with the GMT
  /// time (0: the server's time).
  void Put(TStream& source, const std::string& destFile, TDateTime gmtTime = 0);
  /// The source file's name part when the destination is empty.
  void Put(const std::string& sourceFile, const std::string& destFile = {});
  void Delete(const std::string& fileName);
  void MakeDir(const std::string& directory);
  void RemoveDir(const std::string& directory);
  void Rename(const std::string& source, const std::string& destination);

  /// The exchange of every operation but Version: the request is sent again, with a time-out
  /// growing from 1340 ms by half each time (at most 300000), until the server answers it or
  /// AbortCmd ends it.
  void SendCmd(TPxFSPPacket& request, TPxFSPPacket& reply, bool raiseOnError = true);
  void SendCmd(std::uint8_t cmd, const TPxBytes& data, const TPxBytes& extraData,
               std::uint32_t filePosition, TPxFSPPacket& reply, bool raiseOnError = true);
  /// The request sent once, answers awaited 1340 ms each.
  void SendCmdOnce(TPxFSPPacket& request, TPxFSPPacket& reply, bool raiseOnError = true);
  void SendCmdOnce(std::uint8_t cmd, const TPxBytes& data, const TPxBytes& extraData,
                   std::uint32_t filePosition, TPxFSPPacket& reply, bool raiseOnError = true);
  /// Ends the command in progress (from another thread) and waits until it has.
  void AbortCmd();
  static void ParseDirInfo(const TPxBytes& data, const TPxBytes& extraData,
                           TPxFSPDirInfo& dirInfo);
  /// Takes the server's description, flags and sizes from a CC_VERSION answer.
  void ParseVersion(const TPxFSPPacket& reply);

  TPxFSPLogEvent OnSend;
  TPxFSPLogEvent OnRecv;

 protected:
  std::uint16_t MaxBufferSize() const;
  std::uint16_t PrefPayloadSize() const;

 private:
  /// One datagram from the server within the time-out, read into reply; false when none came
  /// (or the abort flag was set).
  bool ReceiveReply(TPxFSPPacket& reply, int timeOut);
  void Send(TPxFSPPacket& request);
  void CheckError(const TPxFSPPacket& reply, bool raiseOnError);

  std::uint16_t FClientMaxPacketSize = 1024;
  std::uint16_t FServerMaxPacketSize = 1024;
  std::uint32_t FServerMaxThruPut = 0;
  std::string FSystemDesc;
  bool FSystemServerLogs = false;
  bool FSystemReadOnly = false;
  bool FSystemReverseLookupRequired = false;
  bool FSystemPrivateMode = false;
  bool FThruputControl = false;
  bool FSystemAcceptsExtraData = false;
  TPxFSPListItems FDirectoryListing;
  TPxFSPDirInfo FDirInfo;
  TPxFSPStatInfo FStatInfo;
  std::uint16_t FSequence = 0;
  std::uint16_t FKey = 0;
  TPxThreadSafeBoolean FInCmd;
  TPxThreadSafeBoolean FAbortFlag;
  bool FEstablished = false;
  std::string FServerIP;
};

}  // namespace Praxo
