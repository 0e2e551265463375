// The FTP server (RFC 959 with the extensions of RFC 2228, 2389, 2428, 3659 and 4217): a command
// server whose sessions each keep a TPxFTPServerContext. Every file operation goes to the
// assigned file system (FTPFileSystem) or, without one, to the matching On... event; a missing
// event gives the protocol's refusal.
//
// What the server guarantees whatever the application does:
// - Paths handed on are absolute and canonical ("." and ".." resolved, never above "/"), except
//   with ftppCustom; a path holding NUL is refused with 501.
// - PORT and EPRT take numeric addresses only (no name is resolved) and, while
//   RequirePORTFromSameIP is on, only the control connection's peer address; a passive data
//   connection from any other address is closed before a byte moves.
// - No text from a peer, a file system or an event ends a reply line: CR, LF and NUL become blanks.
// - Command lines are bounded (MaxLineLength); a client silent, or not reading its replies, for
//   IdleTimeout is told 421 and closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "Protocols/filetransfer/PxFTPBaseFileSystem.h"
#include "Protocols/filetransfer/PxFTPListOutput.h"
#include "Protocols/filetransfer/PxFTPServerContextBase.h"
#include "Protocols/filetransfer/PxUserAccounts.h"
#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/PxReplyFTP.h"
#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "core/PxCommandHandlers.h"
#include "core/PxReplyRFC.h"
#include "core/PxSimpleServer.h"
#include "core/PxTCPClient.h"
#include "rtl/PxClasses.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxFlags.h"
#include "rtl/PxResString.h"
#include "rtl/PxStreams.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"
#include "system/PxGlobal.h"

namespace Praxo {

class TPxFTPServer;
class TPxFTPServerContext;
class TPxZLibCompressorBase;

enum class TPxFTPOperation { ftpRetr, ftpStor };

/// The listing and SYST style; ftpdfOSDependent is ftpdfDOS.
enum class TPxFTPDirFormat { ftpdfDOS, ftpdfUnix, ftpdfEPLF, ftpdfCustom, ftpdfOSDependent };
/// How client paths are read; ftpOSDependent is ftppDOS ("\" is a delimiter too).
enum class TPxFTPPathProcessing { ftppDOS, ftppUnix, ftpOSDependent, ftppCustom };
/// The optional MLSx facts the server offers.
enum class TPxMLSDAttr {
  mlsdUniqueID,
  mlsdPerms,
  mlsdUnixModes,
  mlsdUnixOwner,
  mlsdUnixGroup,
  mlsdFileCreationTime,
  mlsdFileLastAccessTime,
  mlsdWin32Attributes,
  mlsdWin32DriveType,
  mlstWin32DriveLabel
};
using TPxMLSDAttrs = TPxFlags<TPxMLSDAttr>;

PX_DECLARE_EXCEPTION(EPxFTPServerException, EPxException);
PX_DECLARE_EXCEPTION(EPxFTPServerNoOnListDirectory, EPxFTPServerException);
PX_DECLARE_EXCEPTION(EPxFTPBoundPortMaxGreater, EPxFTPServerException);
PX_DECLARE_EXCEPTION(EPxFTPBoundPortMinLess, EPxFTPServerException);
PX_DECLARE_EXCEPTION(EPxFTPImplicitTLSRequiresSSL, EPxFTPServerException);
PX_DECLARE_EXCEPTION(EPxFTPCannotBeNegative, EPxFTPServerException);

/// The security settings of the server; each session works on a copy of its own.
class TPxFTPSecurityOptions : public TPersistent {
 public:
  TPxFTPSecurityOptions() = default;
  /// Copies all nine values from another TPxFTPSecurityOptions; other sources are refused.
  void Assign(const TPersistent& source) override;

  /// Failed logins before the connection is closed; 0: no limit.
  std::uint32_t PasswordAttempts = 3;
  /// Milliseconds to wait after a failed password; 0: none.
  std::uint32_t InvalidPassDelay = 3000;
  /// A passive data connection must come from the control connection's peer address.
  bool RequirePASVFromSameIP = true;
  /// PORT/EPRT must name the control connection's peer address.
  bool RequirePORTFromSameIP = true;
  /// PORT/EPRT may not name ports 1 to 1024.
  bool NoReservedRangePORT = true;
  bool BlockAllPORTTransfers = false;
  bool DisableSYSTCommand = false;
  bool DisableSTATCommand = false;
  /// CCC may turn TLS off on the control connection.
  bool PermitCCC = false;
};

/// The data connection of the next transfer (a one-connection listener for passive mode, a
/// client for active mode) and the replies that end the transfer.
class TPxDataChannel {
 public:
  TPxDataChannel(bool aPASV, TPxFTPServerContext* aControlContext, bool aRequirePASVFromSameIP,
                 TPxFTPServer* aServer);
  ~TPxDataChannel();
  TPxDataChannel(const TPxDataChannel&) = delete;
  TPxDataChannel& operator=(const TPxDataChannel&) = delete;

  /// Opens the data connection for a transfer: accepts the one passive connection (closing one
  /// from another address with 504 when RequirePASVFromSameIP holds; false then) or connects to
  /// the PORT/EPRT address, then starts TLS when asked (aConnectMode: as TLS client). A failure
  /// writes ErrorReply to the control connection and is raised again.
  bool InitOperation(bool aConnectMode = false);

  TPxFTPServer* Server() const { return FServer; }
  TPxReplyRFC& OKReply() { return *FOKReply; }
  void SetOKReply(const TPxReply& value) { FOKReply->Assign(value); }
  TPxReplyRFC& ErrorReply() { return *FErrorReply; }
  void SetErrorReply(const TPxReply& value) { FErrorReply->Assign(value); }
  TPxReplyRFC& Reply() { return *FReply; }
  bool Stopped() const { return FStopped; }
  void SetStopped(bool value) { FStopped = value; }
  /// The object to transfer (a stream or listing lines); not owned.
  void* Data() const { return FData; }
  void SetData(void* value) { FData = value; }
  std::string PeerIP() const;
  std::uint16_t PeerPort() const;
  std::string LocalIP() const;
  std::uint16_t LocalPort() const;

  /// Data holds listing lines (a TStrings) rather than a stream.
  bool FDataIsLines = false;
  /// The data connection: a TPxSimpleServer (passive) or a TPxTCPClient (active).
  TPxTCPConnection* DataConnection() const { return FDataChannel.get(); }
  bool IsPassive() const { return FPassive; }

  bool FNegotiateTLS = false;
  TPxFTPServerContext* FControlContext;
  TPxFTPOperation FFtpOperation = TPxFTPOperation::ftpRetr;
  bool FRequirePASVFromSameIP;

 private:
  friend class TPxFTPServerContext;
  TPxFTPServer* FServer;
  bool FPassive;
  std::unique_ptr<TPxTCPConnection> FDataChannel;
  std::unique_ptr<TPxReplyRFC> FOKReply;
  std::unique_ptr<TPxReplyRFC> FErrorReply;
  std::unique_ptr<TPxReplyRFC> FReply;
  /// Set by ABOR or the server's stop, which may come from another thread.
  std::atomic<bool> FStopped{false};
  void* FData = nullptr;
};

class TPxFTPServerContext : public TPxFTPServerContextBase {
 public:
  TPxFTPServerContext(TPxTCPConnection* connection, TPxYarn* yarn, TPxContextList* list = nullptr);
  ~TPxFTPServerContext() override;

  /// The login state, then TYPE A, STRU F, PROT C and no data port or EPSV ALL; the mode, the MLSx
  /// options, the umask, the listing style, the MODE Z values, the security copy, the failure
  /// count and the data channel stay.
  void ReInitialize() override;
  void ResetZLibSettings();
  /// The login gate: false (and 530 "Not logged in." on the command) before a login.
  bool IsAuthenticated(TPxCommand& aCommand);
  /// Replaces the data channel by a new one (passive or active).
  void CreateDataChannel(bool aPASV = false);
  /// Stops (without notifying the peer) and frees the data channel, when there is one.
  void KillDataChannel();
  /// Stops the data channel without freeing it (the server's stop, from another thread: it
  /// wakes a passive accept or a transfer of the session).
  void StopDataChannel();

  TPxDataChannel* DataChannel() const { return FDataChannel.get(); }
  TPxFTPServer* Server() const { return FServer; }
  const std::string& AuthMechanism() const { return FAuthMechanism; }
  void SetAuthMechanism(std::string value) { FAuthMechanism = std::move(value); }
  TPxFTPTransferType DataType() const { return FDataType; }
  void SetDataType(TPxFTPTransferType value) { FDataType = value; }
  TPxFTPTransferMode DataMode() const { return FDataMode; }
  void SetDataMode(TPxFTPTransferMode value) { FDataMode = value; }
  TPxFTPDataStructure DataStruct() const { return FDataStruct; }
  void SetDataStruct(TPxFTPDataStructure value) { FDataStruct = value; }
  TPxFTPDataPortSecurity DataProtection() const { return FDataProtection; }
  void SetDataProtection(TPxFTPDataPortSecurity value) { FDataProtection = value; }
  /// The client port of the last accepted PORT/EPRT (0 otherwise).
  std::uint16_t DataPort() const { return FDataPort; }
  std::uint32_t DataProtBufSize() const { return FDataProtBufSize; }
  void SetDataProtBufSize(std::uint32_t value) { FDataProtBufSize = value; }
  bool DataPBSZCalled() const { return FDataPBSZCalled; }
  void SetDataPBSZCalled(bool value) { FDataPBSZCalled = value; }
  /// Failed logins on this connection.
  std::uint32_t PasswordAttempts() const { return FPasswordAttempts; }
  void SetPasswordAttempts(std::uint32_t value) { FPasswordAttempts = value; }
  bool PASV() const { return FPASV; }
  void SetPASV(bool value) { FPASV = value; }
  TPxFTPFactOutputs MLSOpts() const { return FMLSOpts; }
  void SetMLSOpts(TPxFTPFactOutputs value) { FMLSOpts = value; }
  bool SSCNOn() const { return FSSCNOn; }
  void SetSSCNOn(bool value) { FSSCNOn = value; }
  TPxFTPSecurityOptions& UserSecurity() { return *FUserSecurity; }
  void SetUserSecurity(const TPxFTPSecurityOptions& value) { FUserSecurity->Assign(value); }
  /// SITE UMASK's value as the decimal number whose digits are the octal mask (22 is "022").
  std::int32_t UMask() const { return FUMask; }
  void SetUMask(std::int32_t value) { FUMask = value; }
  bool MSDOSMode() const { return FMSDOSMode; }
  void SetMSDOSMode(bool value) { FMSDOSMode = value; }
  std::int32_t ZLibCompressionLevel = 7;
  std::int32_t ZLibWindowBits = 15;
  std::int32_t ZLibMemLevel = 8;
  std::int32_t ZLibStratagy = 0;

  /// The XAUT key drawn for this connection.
  std::uint32_t FXAUTKey = 0;
  /// CCC turned the control connection back to plain text.
  bool FCCC = false;
  /// "EPSV ALL" was sent: PORT, EPRT's siblings and PASV are refused until REIN.
  bool FEPSVAll = false;
  /// A refused PORT/EPRT or passive peer: transfers answer 425 until a data command succeeds.
  bool FDataPortDenied = false;
  /// A transfer runs: the control connection is only looked at between its pieces.
  bool FInTransfer = false;

  void PortOnBeforeBind(TPxIOHandlerSocket* aSender);
  void PortOnAfterBind(TPxIOHandlerSocket* aSender);

 private:
  friend class TPxFTPServer;
  TPxFTPServer* FServer = nullptr;
  std::unique_ptr<TPxDataChannel> FDataChannel;
  /// Guards FDataChannel against the server's stop while the session replaces it.
  std::mutex FDataChannelLock;
  std::string FAuthMechanism;
  TPxFTPTransferType FDataType = TPxFTPTransferType::ftASCII;
  TPxFTPTransferMode FDataMode = TPxFTPTransferMode::dmStream;
  TPxFTPDataStructure FDataStruct = TPxFTPDataStructure::dsFile;
  TPxFTPDataPortSecurity FDataProtection = TPxFTPDataPortSecurity::ftpdpsClear;
  std::uint16_t FDataPort = 0;
  std::uint32_t FDataProtBufSize = 0;
  bool FDataPBSZCalled = false;
  std::uint32_t FPasswordAttempts = 0;
  bool FPASV = false;
  TPxFTPFactOutputs FMLSOpts;
  bool FSSCNOn = false;
  std::unique_ptr<TPxFTPSecurityOptions> FUserSecurity;
  std::int32_t FUMask = 22;
  bool FMSDOSMode = false;
  /// The greeting's code was 421: the connection closes once the greeting is out.
  bool FCloseAfterGreeting = false;
};

// ---- event types: each gets the session first
using TOnFTPUserLoginEvent =
    std::function<void(TPxFTPServerContext* aSender, const std::string& aUsername,
                       const std::string& aPassword, bool& aAuthenticated)>;
using TOnFTPUserAccountEvent = std::function<void(
    TPxFTPServerContext* aSender, const std::string& aUsername, const std::string& aPassword,
    const std::string& aAcount, bool& aAuthenticated)>;
using TOnAfterUserLoginEvent = std::function<void(TPxFTPServerContext* aSender)>;
using TOnDataPortBind = std::function<void(TPxFTPServerContext* aSender)>;
using TOnDirectoryEvent =
    std::function<void(TPxFTPServerContext* aSender, std::string& vDirectory)>;
using TOnGetFileSizeEvent = std::function<void(
    TPxFTPServerContext* aSender, const std::string& aFilename, std::int64_t& vFileSize)>;
using TOnGetFileDateEvent = std::function<void(TPxFTPServerContext* aSender,
                                               const std::string& aFilename, TDateTime& vFileDate)>;
using TOnListDirectoryEvent = std::function<void(
    TPxFTPServerContext* aSender, const std::string& aPath, TPxFTPListOutput& aDirectoryListing,
    const std::string& aCmd, const std::string& aSwitches)>;
using TOnCustomListDirectoryEvent = std::function<void(
    TPxFTPServerContext* aSender, const std::string& aPath, TStrings& aDirectoryListing,
    const std::string& aCmd, const std::string& aSwitches)>;
using TOnRenameFileEvent =
    std::function<void(TPxFTPServerContext* aSender, const std::string& aRenameFromFile,
                       const std::string& aRenameToFile)>;
using TOnFileEvent =
    std::function<void(TPxFTPServerContext* aSender, const std::string& aPathName)>;
using TOnCheckFileEvent =
    std::function<void(TPxFTPServerContext* aSender, const std::string& aPathName, bool& vExist)>;
using TOnRetrieveFileEvent = std::function<void(
    TPxFTPServerContext* aSender, const std::string& aFileName, std::unique_ptr<TStream>& vStream)>;
using TOnStoreFileEvent =
    std::function<void(TPxFTPServerContext* aSender, const std::string& aFileName, bool aAppend,
                       std::unique_ptr<TStream>& vStream)>;
using TOnCombineFiles = std::function<void(TPxFTPServerContext* aSender,
                                           const std::string& aTargetFileName, TStrings& aParts)>;
using TOnCheckSumFile = std::function<void(
    TPxFTPServerContext* aSender, const std::string& aFileName, std::unique_ptr<TStream>& vStream)>;
using TOnCacheChecksum = std::function<void(TPxFTPServerContext* aSender,
                                            const std::string& aFileName, std::string& vCheckSum)>;
using TOnVerifyChecksum = std::function<void(
    TPxFTPServerContext* aSender, const std::string& aFileName, const std::string& aCheckSum)>;
using TOnSetFileDateEvent = std::function<void(TPxFTPServerContext* aSender,
                                               const std::string& aFileName, TDateTime& aFileTime)>;
using TOnHostCheck =
    std::function<void(TPxFTPServerContext* aSender, const std::string& aHost, bool& vAccepted)>;
using TOnSiteUTIME = std::function<void(TPxFTPServerContext* aSender, const std::string& aFileName,
                                        TDateTime& vLastAccessTime, TDateTime& vLastModTime,
                                        TDateTime& vCreateDate, bool& vAUth)>;
using TOnSetATTRIB = std::function<void(TPxFTPServerContext* aSender, std::uint32_t& vAttr,
                                        const std::string& aFileName, bool& vAUth)>;
using TOnSiteUMASK =
    std::function<void(TPxFTPServerContext* aSender, std::int32_t& vUMASK, bool& vAUth)>;
using TOnSiteCHMOD = std::function<void(TPxFTPServerContext* aSender, std::int32_t& aPermissions,
                                        const std::string& aFileName, bool& vAUth)>;
using TOnSiteCHOWN =
    std::function<void(TPxFTPServerContext* aSender, std::string& aOwner, std::string& aGroup,
                       const std::string& aFileName, bool& vAUth)>;
using TOnSiteCHGRP = std::function<void(TPxFTPServerContext* aSender, std::string& aGroup,
                                        const std::string& aFileName, bool& vAUth)>;
using TOnCustomPathProcess = std::function<void(TPxFTPServerContext* aSender, std::string& vPath)>;
using TPxOnClientID = std::function<void(TPxFTPServerContext* aSender, const std::string& aID)>;
using TPxOnFTPStatEvent = std::function<void(TPxFTPServerContext* aSender, TStrings& aStatusInfo)>;
using TPxOnBanner = std::function<void(TPxFTPServerContext* aSender, TPxReply& aGreeting)>;
using TPxOnPASV = std::function<void(TPxFTPServerContext* aSender, std::string& vIP,
                                     std::uint16_t& vPort, TPxIPVersion aIPVer)>;
using TPxOnPASVRange =
    std::function<void(TPxFTPServerContext* aSender, std::string& vIP, std::uint16_t& vPortMin,
                       std::uint16_t& vPortMax, TPxIPVersion aIPVer)>;
using TPxOnDirSizeInfo =
    std::function<void(TPxFTPServerContext* aSender, const std::string& aPathName, bool& vIsAFile,
                       std::int64_t& vSpace)>;
using TPxOnMLST = std::function<void(TPxFTPServerContext* aSender, const std::string& aPath,
                                     TPxFTPListOutput& aDirectoryListing)>;
using TPxOnQuerySSLPort = std::function<void(std::uint16_t aPort, bool& vUseSSL)>;

namespace PxFTPServer {
/// The greeting's one line for XAUT: "<host> X2 WS_FTP Server Compatible(<key>) " followed by
/// the old text cut before its first CR and LF.
void MakeXAUTGreeting(TPxFTPServerContext* aContext, TPxReply& aReply);
/// The text with every CR, LF and NUL turned into a blank, so that it stays on its reply line.
std::string ReplyLineText(std::string_view text);
/// Whether two numeric address texts name one address: compared as binary values, an
/// IPv4-mapped IPv6 address as its IPv4 address; text that is not an address in canonical
/// notation (a name, octal or padded parts) names none.
bool SameIPAddress(const std::string& a, const std::string& b);
}  // namespace PxFTPServer

class TPxFTPServer : public TPxExplicitTLSServer {
 public:
  /// Ports 21 (990 with implicit TLS), greeting 220 "Praxo FTP Server ready.", IdleTimeout
  /// 5 minutes.
  TPxFTPServer();
  ~TPxFTPServer() override;

  // ---- properties
  std::uint16_t DefaultDataPort() const { return FDefaultDataPort; }
  void SetDefaultDataPort(std::uint16_t value) { FDefaultDataPort = value; }
  /// Also moves a DefaultDataPort of 20 to 989 for implicit TLS and back.
  void SetUseTLS(TPxUseTLS value) override;
  bool AllowAnonymousLogin() const { return FAllowAnonymousLogin; }
  void SetAllowAnonymousLogin(bool value) { FAllowAnonymousLogin = value; }
  /// The anonymous user names, in lower case.
  TStringList& AnonymousAccounts() { return FAnonymousAccounts; }
  void SetAnonymousAccounts(const TStrings& value) { FAnonymousAccounts.Assign(value); }
  /// An anonymous password must hold "@" or ".".
  bool AnonymousPassStrictCheck() const { return FAnonymousPassStrictCheck; }
  void SetAnonymousPassStrictCheck(bool value) { FAnonymousPassStrictCheck = value; }
  TPxFTPDirFormat DirFormat() const { return FDirFormat; }
  void SetDirFormat(TPxFTPDirFormat value) { FDirFormat = value; }
  TPxFTPPathProcessing PathProcessing() const { return FPathProcessing; }
  void SetPathProcessing(TPxFTPPathProcessing value) { FPathProcessing = value; }
  const std::string& CustomSystID() const { return FCustomSystID; }
  void SetCustomSystID(std::string value) { FCustomSystID = std::move(value); }
  const std::string& SystemType() const { return FSystemType; }
  void SetSystemType(std::string value) { FSystemType = std::move(value); }
  /// Appended to the HELP and SITE HELP texts.
  const std::string& EndOfHelpLine() const { return FEndOfHelpLine; }
  void SetEndOfHelpLine(std::string value) { FEndOfHelpLine = std::move(value); }
  std::uint16_t PASVBoundPortMin() const { return FPASVBoundPortMin; }
  void SetPASVBoundPortMin(std::uint16_t value);
  std::uint16_t PASVBoundPortMax() const { return FPASVBoundPortMax; }
  void SetPASVBoundPortMax(std::uint16_t value);
  TPxMLSDAttrs MLSDFacts() const { return FMLSDFacts; }
  void SetMLSDFacts(TPxMLSDAttrs value) { FMLSDFacts = value; }
  TPxFTPSecurityOptions& FTPSecurityOptions() { return FFTPSecurityOptions; }
  void SetFTPSecurityOptions(const TPxFTPSecurityOptions& value) {
    FFTPSecurityOptions.Assign(value);
  }
  TPxCustomUserManager* UserAccounts() const { return FUserAccounts; }
  void SetUserAccounts(TPxCustomUserManager* value);
  TPxFTPBaseFileSystem* FTPFileSystem() const { return FFTPFileSystem; }
  void SetFTPFileSystem(TPxFTPBaseFileSystem* value);
  TPxZLibCompressorBase* Compressor() const { return FCompressor; }
  void SetCompressor(TPxZLibCompressorBase* value);
  TPxCommandHandlers& SITECommands() { return *FSITECommands; }
  TPxReply& ReplyUnknownSITCommand() { return *FReplyUnknownSITCommand; }
  void SetReplyUnknownSITCommand(const TPxReply& value) { FReplyUnknownSITCommand->Assign(value); }
  bool SupportXAUTH() const { return FSupportXAUTH; }
  /// Ignored while a user manager that sends challenges is set.
  void SetSupportXAUTH(bool value);
  /// The longest command line taken, in bytes (8 KiB); a longer one is answered 500 and dropped.
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int value) { FMaxLineLength = value > 0 ? value : 1; }

  // ---- events
  TOnFTPUserLoginEvent OnUserLogin;
  const TOnFTPUserAccountEvent& OnUserAccount() const { return FOnUserAccount; }
  /// Ignored while a user manager is set; rewrites ACCT's help.
  void SetOnUserAccount(TOnFTPUserAccountEvent value);
  TOnAfterUserLoginEvent OnAfterUserLogin;
  TOnDirectoryEvent OnChangeDirectory;
  TOnDirectoryEvent OnMakeDirectory;
  TOnDirectoryEvent OnRemoveDirectory;
  TOnGetFileSizeEvent OnGetFileSize;
  TOnGetFileDateEvent OnGetFileDate;
  TOnListDirectoryEvent OnListDirectory;
  TOnCustomListDirectoryEvent OnCustomListDirectory;
  TOnRenameFileEvent OnRenameFile;
  TOnFileEvent OnDeleteFile;
  TOnCheckFileEvent OnFileExistCheck;
  TOnRetrieveFileEvent OnRetrieveFile;
  TOnStoreFileEvent OnStoreFile;
  TOnCombineFiles OnCombineFiles;
  TOnCheckSumFile OnCRCFile;
  TOnCacheChecksum OnMD5Cache;
  TOnVerifyChecksum OnMD5Verify;
  TOnSetFileDateEvent OnSetModifiedTime;
  TOnSetFileDateEvent OnSetCreationTime;
  TOnHostCheck OnHostCheck;
  TOnSiteUTIME OnSiteUTIME;
  TOnSetATTRIB OnSetATTRIB;
  TOnSiteUMASK OnSiteUMASK;
  TOnSiteCHMOD OnSiteCHMOD;
  TOnSiteCHOWN OnSiteCHOWN;
  TOnSiteCHGRP OnSiteCHGRP;
  TOnCustomPathProcess OnCustomPathProcess;
  TPxOnClientID OnClientID;
  TPxOnFTPStatEvent OnStat;
  TPxOnBanner OnGreeting;
  TPxOnBanner OnLoginSuccessBanner;
  TPxOnBanner OnLoginFailureBanner;
  TPxOnBanner OnQuitBanner;
  TPxOnPASV OnPASVReply;
  TPxOnPASVRange OnPASVBeforeBind;
  TOnDataPortBind OnDataPortBeforeBind;
  TOnDataPortBind OnDataPortAfterBind;
  TPxOnDirSizeInfo OnAvailDiskSpace;
  TPxOnDirSizeInfo OnCompleteDirSize;
  TPxOnMLST OnMLST;
  TPxOnQuerySSLPort OnQuerySSLPort;

  // ---- paths
  std::string FTPNormalizePath(const std::string& aPath) const;
  /// The path as the application sees it: absolute and canonical unless ftppCustom.
  std::string DoProcessPath(TPxFTPServerContext* aContext, const std::string& aPath);
  std::string CDUPDir(TPxFTPServerContext* aContext);
  std::string IgnoreLastPathDelim(const std::string& aPath) const;

  // ---- standard replies on a command
  void CmdNotImplemented(TPxCommand& aCmd);
  void CmdFileActionAborted(TPxCommand& aCmd);
  void CmdTwineFileActionAborted(TPxCommand& aCmd);
  void CmdInvalidParamNum(TPxCommand& aCmd);
  void CmdInvalidParams(TPxCommand& aCmd);
  void CmdCommandSuccessful(TPxCommand& aCmd, int aCode = 250);
  /// "'<line>': command not understood." with the line's first word upper-cased, written now.
  void CmdSyntaxError(TPxContext* aContext, const std::string& aLine, const TPxReply* aReply);
  void CmdSyntaxError(TPxCommand& aCmd);
  void SetRFCReplyFormat(TPxReply& aReply);

  /// Runs one transfer over the session's data channel (whose Data, operation and replies the
  /// command set): opens the data connection, moves the bytes in pieces of at most 102400 with
  /// the control connection looked at between them, sends the final reply, then answers the
  /// commands that came meanwhile. The channel is freed: it serves one transfer.
  virtual void DoDataChannelOperation(TPxCommand& aCmd, bool aConnectMode = false);

  /// Milliseconds a data connection may move nothing before the transfer ends with 426 (5 min).
  int DataConnectionTimeout() const { return FDataConnectionTimeout; }
  void SetDataConnectionTimeout(int value) { FDataConnectionTimeout = value > 0 ? value : 0; }

  // ---- dispatchers: the file system when one is set, else the event
  virtual void DoOnDataPortBeforeBind(TPxFTPServerContext* aContext);
  virtual void DoOnDataPortAfterBind(TPxFTPServerContext* aContext);
  virtual bool DoQuerySSLPort(std::uint16_t aPort);
  void DoOnChangeDirectory(TPxFTPServerContext* aContext, std::string& vDirectory);
  void DoOnMakeDirectory(TPxFTPServerContext* aContext, std::string& vDirectory);
  void DoOnRemoveDirectory(TPxFTPServerContext* aContext, std::string& vDirectory);
  void DoOnRenameFile(TPxFTPServerContext* aContext, const std::string& aRenameFromFile,
                      const std::string& aRenameToFile);
  void DoOnDeleteFile(TPxFTPServerContext* aContext, const std::string& aPathName);
  void DoOnGetFileSize(TPxFTPServerContext* aContext, const std::string& aFilename,
                       std::int64_t& vFileSize);
  void DoOnGetFileDate(TPxFTPServerContext* aContext, const std::string& aFilename,
                       TDateTime& vFileDate);
  void DoOnSetModifiedTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                           TDateTime& vDateTime);
  /// The MLS time stamp form (UTC in, UTC with milliseconds back).
  void DoOnSetModifiedTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                           std::string& vText);
  void DoOnSetCreationTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                           TDateTime& vDateTime);
  void DoOnSetCreationTime(TPxFTPServerContext* aContext, const std::string& aFileName,
                           std::string& vText);
  void DoOnSetModifiedTimeGMT(TPxFTPServerContext* aContext, const std::string& aFileName,
                              TDateTime& vDateTime);
  void DoOnSetCreationTimeGMT(TPxFTPServerContext* aContext, const std::string& aFileName,
                              TDateTime& vDateTime);
  void DoOnCRCFile(TPxFTPServerContext* aContext, const std::string& aFileName,
                   std::unique_ptr<TStream>& vStream);
  void DoOnCombineFiles(TPxFTPServerContext* aContext, const std::string& aTargetFileName,
                        TStrings& aParts);
  void DoOnFileExistCheck(TPxFTPServerContext* aContext, const std::string& aPathName,
                          bool& vExist);
  void DoOnPASVBeforeBind(TPxFTPServerContext* aContext, std::string& vIP, std::uint16_t& vPortMin,
                          std::uint16_t& vPortMax, TPxIPVersion aIPVer);
  void DoOnPASVReply(TPxFTPServerContext* aContext, std::string& vIP, std::uint16_t& vPort,
                     TPxIPVersion aIPVer);

  /// Fills aTarget with the lines of a listing of aDirectory made by the file system or
  /// OnListDirectory (OnCustomListDirectory for ftpdfCustom outside MLSx).
  void ListDirectory(TPxFTPServerContext* aContext, std::string aDirectory, TStrings& aTarget,
                     bool aDetails, const std::string& aCmd = "LIST",
                     const std::string& aSwitches = "");
  void DoOnCustomListDirectory(TPxFTPServerContext* aContext, const std::string& aPath,
                               TStrings& aDirectoryListing, const std::string& aCmd,
                               const std::string& aSwitches);
  /// Whether the "a" and "T" switches reach the listing writer.
  bool SupportTaDirSwitches(TPxFTPServerContext* aContext) const;

  /// Every character one of "01234567" (an empty text passes).
  static bool IsValidPermNumbers(const std::string& aText);
  /// The file's MD5 in hexadecimal: OnMD5Cache's answer, else computed (and told to OnMD5Verify);
  /// empty when there is no stream.
  std::string GetMD5Checksum(TPxFTPServerContext* aContext, const std::string& aFileName);

  /// The layout of HELP's word list: rows of six or seven words, column by column.
  static std::string HelpText(const TStrings& aList);
  /// "MLST " and the offered facts, each marked "*" when the session asks for it.
  std::string MLSFEATLine(TPxMLSDAttrs aFacts, TPxFTPFactOutputs aSessionFacts) const;

 protected:
  void InitializeCommandHandlers() override;
  TPxReplyClass GetReplyClass() override;
  TPxRepliesClass GetRepliesClass() override;
  TPxCommandHandlerClass GetCmdHandlerClass() override;
  std::unique_ptr<TPxReply> CreateGreeting() override;
  std::unique_ptr<TPxReply> CreateHelpReply() override;
  std::unique_ptr<TPxReply> CreateReplyUnknownCommand() override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;

  void ContextCreated(TPxContext* context) override;
  void DoConnect(TPxContext* context) override;
  void SendGreeting(TPxContext* context, TPxReply& greeting) override;
  void DoDisconnect(TPxContext* context) override;
  void DoTerminateContext(TPxContext* context) override;
  void DoReplyUnknownCommand(TPxContext* context, const std::string& line) override;
  /// One command line off the Telnet-coded control connection (RFC 854): CR NUL is a CR, a bare
  /// LF is data, IAC IAC is 255, EC and EL edit the line, IP discards up to the Data Mark, AO is
  /// answered, option requests are refused, sub-negotiations skipped. Waits without polling for
  /// at most IdleTimeout for a whole line (then 421 and the connection closes); empty lines and
  /// lines past MaxLineLength (answered 500) are not returned.
  std::string ReadCommandLine(TPxContext* context) override;

  /// The protected RMDA event: a derived server assigns it.
  TOnDirectoryEvent FOnRemoveDirectoryAll;
  TPxCommandHandlers& DataChannelCommands() { return *FDataChannelCommands; }
  TPxCommandHandlers& OPTSCommands() { return *FOPTSCommands; }
  std::unique_ptr<TPxCommandHandlers> FDataChannelCommands;
  std::unique_ptr<TPxCommandHandlers> FOPTSCommands;

 private:
  friend class TPxDataChannel;
  friend class TPxFTPServerContext;

  void InitOPTSAndSiteTables();
  /// Whether a HELP word is offered by this server, and whether it is shown as unimplemented.
  bool HelpAvailable(const std::string& word) const;
  bool HelpUnimplemented(const std::string& word, std::string* text) const;
  bool HasTLSHandler() const;
  void DisconUser(TPxCommand& aCmd);
  void AuthenticateUser(TPxCommand& aCmd);
  void LoginSucceeded(TPxCommand& aCmd, TPxFTPServerContext& context, bool banner,
                      const TPxResourceString& text);
  void LoginFailed(TPxCommand& aCmd, TPxFTPServerContext& context, bool delay);
  bool InternalPASV(TPxCommand& aCmd, std::string& vIP, std::uint16_t& vPort,
                    TPxIPVersion& vIPVersion);
  /// The passive listener of PASV, EPSV and their kin, bound and listening.
  TPxSimpleServer* OpenPassive(TPxFTPServerContext& context, std::string& vIP,
                               TPxIPVersion version);
  void DirSizeInfo(TPxCommand& aCmd, const TPxOnDirSizeInfo& event);
  /// Denies the data port (PORT/EPRT refused) with the reply.
  void DenyDataPort(TPxCommand& aCmd, int code, const std::string& text);

  void CommandUSER(TPxCommand& aCmd);
  void CommandPASS(TPxCommand& aCmd);
  void CommandXAUT(TPxCommand& aCmd);
  void CommandACCT(TPxCommand& aCmd);
  void CommandHOST(TPxCommand& aCmd);
  void CommandQUIT(TPxCommand& aCmd);
  void CommandREIN(TPxCommand& aCmd);
  void CommandPORT(TPxCommand& aCmd);
  void CommandEPRT(TPxCommand& aCmd);
  void CommandPASV(TPxCommand& aCmd);
  void CommandSPSV(TPxCommand& aCmd);
  void CommandCPSV(TPxCommand& aCmd);
  void CommandEPSV(TPxCommand& aCmd);
  void CommandCWD(TPxCommand& aCmd);
  void CommandCDUP(TPxCommand& aCmd);
  void CommandPWD(TPxCommand& aCmd);
  void CommandMKD(TPxCommand& aCmd);
  void CommandRMD(TPxCommand& aCmd);
  void CommandDELE(TPxCommand& aCmd);
  void CommandRNFR(TPxCommand& aCmd);
  void CommandRNTO(TPxCommand& aCmd);
  void CommandSIZE(TPxCommand& aCmd);
  void CommandMDTM(TPxCommand& aCmd);
  void CommandAVBL(TPxCommand& aCmd);
  void CommandDSIZ(TPxCommand& aCmd);
  void CommandRMDA(TPxCommand& aCmd);
  void CommandHELP(TPxCommand& aCmd);
  void CommandSiteHELP(TPxCommand& aCmd);
  void CommandSiteZONE(TPxCommand& aCmd);
  void CommandFEAT(TPxCommand& aCmd);
  void CommandSYST(TPxCommand& aCmd);
  void CommandSITE(TPxCommand& aCmd);
  void CommandOPTS(TPxCommand& aCmd);
  void CommandTYPE(TPxCommand& aCmd);
  void CommandSTRU(TPxCommand& aCmd);
  void CommandMODE(TPxCommand& aCmd);
  void CommandALLO(TPxCommand& aCmd);
  void CommandREST(TPxCommand& aCmd);
  void CommandOptsUTF8(TPxCommand& aCmd);
  void CommandCLNT(TPxCommand& aCmd);
  /// A command whose work this server does not do yet: 502 with the word.
  void CommandNotYet(TPxCommand& aCmd);
  void CommandLIST(TPxCommand& aCmd);
  /// The listing of LIST, NLST and MLSD over the data channel, after the 125 reply.
  void SendListing(TPxCommand& aCmd, const std::string& aPath, bool aDetails,
                   const std::string& aWord, const std::string& aSwitches,
                   const std::string& aOpening);
  void CommandMLSD(TPxCommand& aCmd);
  void CommandMLST(TPxCommand& aCmd);
  void CommandOptsMLST(TPxCommand& aCmd);
  void SiteUnknown(TPxCommand& aCmd);
  void CommandSiteATTRIB(TPxCommand& aCmd);
  void CommandSiteUTIME(TPxCommand& aCmd);
  void CommandSiteCHOWN(TPxCommand& aCmd);
  void CommandSiteCHGRP(TPxCommand& aCmd);
  void CommandSiteCHMOD(TPxCommand& aCmd);
  void CommandSiteUMASK(TPxCommand& aCmd);
  void CommandSiteDIRSTYLE(TPxCommand& aCmd);
  void CommandOptsMODEZ(TPxCommand& aCmd);
  void CommandMFMT(TPxCommand& aCmd);
  void CommandMFCT(TPxCommand& aCmd);
  void CommandMFF(TPxCommand& aCmd);
  void CommandCheckSum(TPxCommand& aCmd);
  void CommandMD5(TPxCommand& aCmd);
  void CommandMMD5(TPxCommand& aCmd);
  void CommandCOMB(TPxCommand& aCmd);
  void CommandRETR(TPxCommand& aCmd);
  void CommandSSAP(TPxCommand& aCmd);
  void CommandABOR(TPxCommand& aCmd);
  void CommandSTAT(TPxCommand& aCmd);
  void CommandAUTH(TPxCommand& aCmd);
  void CommandPBSZ(TPxCommand& aCmd);
  void CommandPROT(TPxCommand& aCmd);
  void CommandCCC(TPxCommand& aCmd);
  void CommandSSCN(TPxCommand& aCmd);
  void CommandSecRFC(TPxCommand& aCmd);
  /// Looks at the control connection once, without waiting: ABOR and STAT are served, other
  /// lines queue (at most MaxQueuedCommands; then the rest waits unread). False when nothing came.
  bool PollControl(TPxFTPServerContext& context, TStrings& queue);
  void MoveData(TPxCommand& aCmd, TPxFTPServerContext& context, TPxDataChannel& channel,
                TStrings& queue);
  /// 425 unless a data command set a channel up and none was refused since.
  bool DataChannelReady(TPxCommand& aCmd);
  void SetTransferReplies(TPxDataChannel& channel);
  /// A name no file of the served tree has, for STOU.
  std::string UniqueName(TPxFTPServerContext& context);

  std::uint16_t FDefaultDataPort = 20;
  bool FAllowAnonymousLogin = false;
  TStringList FAnonymousAccounts;
  bool FAnonymousPassStrictCheck = true;
  TPxFTPDirFormat FDirFormat = TPxFTPDirFormat::ftpdfUnix;
  TPxFTPPathProcessing FPathProcessing = TPxFTPPathProcessing::ftpOSDependent;
  std::string FCustomSystID;
  std::string FSystemType;
  std::string FEndOfHelpLine;
  std::uint16_t FPASVBoundPortMin = 0;
  std::uint16_t FPASVBoundPortMax = 0;
  TPxMLSDAttrs FMLSDFacts;
  TPxFTPSecurityOptions FFTPSecurityOptions;
  TPxCustomUserManager* FUserAccounts = nullptr;
  TPxFTPBaseFileSystem* FFTPFileSystem = nullptr;
  TPxZLibCompressorBase* FCompressor = nullptr;
  std::unique_ptr<TPxCommandHandlers> FSITECommands;
  std::unique_ptr<TPxReply> FReplyUnknownSITCommand;
  bool FSupportXAUTH = false;
  int FMaxLineLength = 8192;
  int FDataConnectionTimeout = 5 * 60 * 1000;
  TOnFTPUserAccountEvent FOnUserAccount;
};

}  // namespace Praxo
