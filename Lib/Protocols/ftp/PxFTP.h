// The FTP client (RFC 959 with RFC 2228 AUTH/PBSZ/PROT/CCC, RFC 2428 EPSV/EPRT, RFC 3659
// FEAT/MDTM/SIZE/REST/MLST/MLSD, RFC 4217 TLS, MODE Z, HOST of RFC 7151): the session with its
// greeting, HOST, login (directly, through one of the FTP proxy conventions, with one-time
// passwords, XAUT and accounts), feature negotiation, passive and active data channels (clear or
// TLS-protected, the protected ones resuming the control connection's TLS session), downloads and
// uploads from and to streams in blocks, resumption, compression through the zlib compressor,
// listings through the listing parser registry, the file and extension commands and site-to-site
// copies between two servers.
//
// What a caller gives never changes a command: a value holding CR, LF or NUL raises
// EPxFTPArgumentError before the command is written. Replies are bounded in lines and bytes
// (MaxReplyLines, MaxReplySize) and listings in bytes (MaxListingSize); past a bound the
// connection ends with an error. A passive address that would aim the data connection at this
// machine's own services while the server is elsewhere is replaced by the server's address, and
// an active data channel takes a connection only from the server's address (CheckDataPeer).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Protocols/ftp/PxFTPCommon.h"
#include "Protocols/ftp/PxFTPList.h"
#include "Protocols/ftp/PxFTPListParseBase.h"
#include "Protocols/ftp/PxReplyFTP.h"
#include "Protocols/tls/PxExplicitTLSClientServerBase.h"
#include "core/PxThread.h"
#include "rtl/PxClasses.h"
#include "rtl/PxDateTime.h"
#include "rtl/PxStrings.h"
#include "system/PxException.h"

namespace Praxo {

class TPxFTP;
class TPxSimpleServer;
class TPxSocketHandle;
class TPxSSLIOHandlerSocketBase;
class TPxTCPClient;
class TPxZLibCompressorBase;
class TStream;

/// The AUTH word: tAuto tries TLS, SSL, TLS-C and TLS-P in turn.
enum class TAuthCmd { tAuto, tAuthTLS, tAuthSSL, tAuthTLSC, tAuthTLSP };

/// How the login reaches the real server through an FTP proxy.
enum class TPxFtpProxyType {
  fpcmNone,
  fpcmUserSite,
  fpcmSite,
  fpcmOpen,
  fpcmUserPass,
  fpcmTransparent,
  fpcmUserHostFireWallID,
  fpcmNovellBorder,
  fpcmHttpProxyWithFtp,
  fpcmCustomProxy
};

class TPxFtpProxySettings : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TPxFtpProxySettings"; }

  TPxFtpProxyType ProxyType() const { return FProxyType; }
  void SetProxyType(TPxFtpProxyType value) { FProxyType = value; }
  const std::string& Host() const { return FHost; }
  void SetHost(std::string value) { FHost = std::move(value); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string value) { FUserName = std::move(value); }
  const std::string& Password() const { return FPassword; }
  void SetPassword(std::string value) { FPassword = std::move(value); }
  std::uint16_t Port() const { return FPort; }
  void SetPort(std::uint16_t value) { FPort = value; }

 private:
  TPxFtpProxyType FProxyType = TPxFtpProxyType::fpcmNone;
  std::string FHost;
  std::string FUserName;
  std::string FPassword;
  std::uint16_t FPort = 0;
};

/// What CLNT tells the server about the client.
class TPxFTPClientIdentifier : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TPxFTPClientIdentifier"; }

  const std::string& ClientName() const { return FClientName; }
  void SetClientName(std::string_view value);
  const std::string& ClientVersion() const { return FClientVersion; }
  void SetClientVersion(std::string_view value);
  const std::string& PlatformDescription() const { return FPlatformDescription; }
  void SetPlatformDescription(std::string value) { FPlatformDescription = std::move(value); }
  /// The name, then the version, then (only with a version) the platform; empty without a name.
  std::string ClntOutput() const;

 private:
  std::string FClientName;
  std::string FClientVersion;
  std::string FPlatformDescription;
};

/// The server's offset from UTC (positive east), as SITE ZONE reported it.
class TPxFTPTZInfo : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TPxFTPTZInfo"; }

  TDateTime GMTOffset() const { return FGMTOffset; }
  void SetGMTOffset(TDateTime value) { FGMTOffset = value; }
  bool GMTOffsetAvailable() const { return FGMTOffsetAvailable; }
  void SetGMTOffsetAvailable(bool value) { FGMTOffsetAvailable = value; }

 private:
  TDateTime FGMTOffset = 0;
  bool FGMTOffsetAvailable = false;
};

/// TCP keep-alive of the control connection while a data channel is open (NAT devices drop idle
/// mappings during long transfers). Linux counts in seconds: the times are rounded up.
class TPxFTPKeepAlive : public TPersistent {
 public:
  void Assign(const TPersistent& source) override;
  std::string ClassName() const override { return "TPxFTPKeepAlive"; }

  bool UseKeepAlive() const { return FUseKeepAlive; }
  void SetUseKeepAlive(bool value) { FUseKeepAlive = value; }
  int IdleTimeMS() const { return FIdleTimeMS; }
  void SetIdleTimeMS(int value) { FIdleTimeMS = value; }
  int IntervalMS() const { return FIntervalMS; }
  void SetIntervalMS(int value) { FIntervalMS = value; }

 private:
  bool FUseKeepAlive = false;
  int FIdleTimeMS = 0;
  int FIntervalMS = 0;
};

/// The lines of the last listing, with whether it was a detailed one and whether it came from
/// MLSD.
class TPxFTPListResult : public TStringList {
 public:
  bool Details() const { return FDetails; }
  bool UsedMLS() const { return FUsedMLS; }

 private:
  friend class TPxFTP;
  bool FDetails = false;
  bool FUsedMLS = false;
};

PX_DECLARE_EXCEPTION(EPxFTPException, EPxException);
PX_DECLARE_EXCEPTION(EPxFTPFileAlreadyExists, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPMustUseExtWithIPv6, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPMustUseExtWithNATFastTrack, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPPassiveMustBeTrueWithNATFT, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPServerSentInvalidPort, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPSiteToSiteTransfer, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPSToSNATFastTrack, EPxFTPSiteToSiteTransfer);
PX_DECLARE_EXCEPTION(EPxFTPSToSNoDataProtection, EPxFTPSiteToSiteTransfer);
PX_DECLARE_EXCEPTION(EPxFTPSToSIPProtoMustBeSame, EPxFTPSiteToSiteTransfer);
PX_DECLARE_EXCEPTION(EPxFTPSToSBothMostSupportSSCN, EPxFTPSiteToSiteTransfer);
PX_DECLARE_EXCEPTION(EPxFTPSToSTransModesMustBeSame, EPxFTPSiteToSiteTransfer);
PX_DECLARE_EXCEPTION(EPxFTPOnCustomFTPProxyRequired, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPConnAssuranceFailure, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPWrongIOHandler, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPUploadFileNameCanNotBeEmpty, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPDataPortProtection, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPNoDataPortProtectionAfterCCC, EPxFTPDataPortProtection);
PX_DECLARE_EXCEPTION(EPxFTPNoDataPortProtectionWOEncryption, EPxFTPDataPortProtection);
PX_DECLARE_EXCEPTION(EPxFTPNoCCCWOEncryption, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPAUTHException, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPNoAUTHWOSSL, EPxFTPAUTHException);
PX_DECLARE_EXCEPTION(EPxFTPCanNotSetAUTHCon, EPxFTPAUTHException);
PX_DECLARE_EXCEPTION(EPxFTPMissingCompressor, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPCompressorNotReady, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPUnsupportedTransferMode, EPxFTPException);
PX_DECLARE_EXCEPTION(EPxFTPUnsupportedTransferType, EPxFTPException);
/// A caller's value that would change what a command says (CR, LF or NUL in it).
PX_DECLARE_EXCEPTION(EPxFTPArgumentError, EPxFTPException);
/// A reply past MaxReplyLines or MaxReplySize, or a listing past MaxListingSize: the connection
/// has been closed.
PX_DECLARE_EXCEPTION(EPxFTPReplyTooLarge, EPxFTPException);

using TPxFTPNotifyEvent = std::function<void(TPxFTP* sender)>;
using TPxFTPBannerEvent = std::function<void(TPxFTP* sender, const std::string& msg)>;
using TPxNeedAccountEvent = std::function<void(TPxFTP* sender, std::string& vAcct)>;
/// The collection may be set to one of the application's; the client owns it from then on.
using TPxCreateFTPList =
    std::function<void(TPxFTP* sender, std::unique_ptr<TPxFTPListItems>& vFTPList)>;
using TPxFtpAfterGet = std::function<void(TPxFTP* sender, TStream* stream)>;
using TPxOnDataChannelCreate = std::function<void(TPxFTP* sender, TPxTCPConnection* dataChannel)>;
using TPxOnDataChannelDestroy =
    std::function<void(TPxFTP* sender, TPxTCPConnection* dataChannel)>;

namespace PxFTP {

/// The address and port of a PASV or CPSV reply line, as the server wrote them: the address
/// after the first '(' (or the last blank) up to the first ')', four fields and two port fields
/// cut at ','. A port field that is not a number raises EConvertError, one outside a byte
/// EPxFTPServerSentInvalidPort.
void ParsePassiveReply(std::string_view line, std::string& vIP, std::uint16_t& vPort);
/// Where a passive data connection goes: the reply's address, except that an address of this
/// machine (loopback, 0/8) is taken only from a server on this machine and a private one
/// (10/8, 172.16/12, 192.168/16, 169.254/16) only from a private server; otherwise the control
/// connection's peer.
std::string PassiveDataAddress(std::string_view replyIP, std::string_view controlPeer);
/// The address (empty when the reply names none) and port of an EPSV reply (RFC 2428); a port
/// outside 1 to 65535 raises EPxFTPServerSentInvalidPort.
void ParseEPSVReply(std::string_view reply, std::string& vIP, std::uint16_t& vPort);
/// A FEAT reply's text lines to the capability lines (the first and the last line dropped).
void ParseFeatures(const TStrings& replyText, TStrings& capabilities);
/// SITE ZONE's text: "UTC-n" (minutes, the sign included) or a zone offset text.
void ParseZoneReply(std::string_view text, TPxFTPTZInfo& info);
/// Whether a capability line has the command as its first word (without regard to case).
bool IsExtSupported(const TStrings& capabilities, std::string_view command);
/// The ';'-separated facts of the first capability line of the command.
void ExtractFeatFacts(const TStrings& capabilities, std::string_view command, TStrings& results);
/// Whether an AUTH line offers TLS, SSL, TLS-C or TLS-P.
bool SupportsTLS(const TStrings& capabilities);

}  // namespace PxFTP

/// Defaults of the client's bounds.
inline constexpr int PxFTPDefaultMaxReplyLines = 10000;
inline constexpr std::int64_t PxFTPDefaultMaxReplySize = 1024 * 1024;
inline constexpr std::int64_t PxFTPDefaultMaxListingSize = std::int64_t(256) * 1024 * 1024;

class TPxFTP : public TPxExplicitTLSClient {
 public:
  /// Ports 21 (regular and explicit TLS) and 990 (implicit TLS); Port 21.
  TPxFTP();
  ~TPxFTP() override;

  // ---- settings
  void SetIPVersion(TPxIPVersion value) override;
  using TPxExplicitTLSClient::SetIOHandler;
  void SetIOHandler(TPxIOHandler* value) override;
  void SetUseTLS(TPxUseTLS value) override;

  const std::string& Account() const { return FAccount; }
  void SetAccount(std::string value) { FAccount = std::move(value); }
  bool AutoLogin() const { return FAutoLogin; }
  void SetAutoLogin(bool value) { FAutoLogin = value; }
  bool AutoIssueFEAT() const { return FAutoIssueFEAT; }
  void SetAutoIssueFEAT(bool value) { FAutoIssueFEAT = value; }
  bool UseHOST() const { return FUseHOST; }
  void SetUseHOST(bool value) { FUseHOST = value; }
  const std::string& ServerHOST() const { return FServerHOST; }
  void SetServerHOST(std::string value) { FServerHOST = std::move(value); }
  TAuthCmd AUTHCmd() const { return FAUTHCmd; }
  void SetAUTHCmd(TAuthCmd value);
  TPxFTPDataPortSecurity DataPortProtection() const { return FDataPortProtection; }
  void SetDataPortProtection(TPxFTPDataPortSecurity value);
  bool UseCCC() const { return FUseCCC; }
  void SetUseCCC(bool value);
  bool Passive() const { return FPassive; }
  void SetPassive(bool value);
  bool PassiveUseControlHost() const { return FPassiveUseControlHost; }
  void SetPassiveUseControlHost(bool value) { FPassiveUseControlHost = value; }
  bool UseExtensionDataPort() const { return FUseExtensionDataPort; }
  void SetUseExtensionDataPort(bool value);
  bool TryNATFastTrack() const { return FTryNATFastTrack; }
  void SetTryNATFastTrack(bool value);
  std::uint16_t DataPort() const { return FDataPort; }
  void SetDataPort(std::uint16_t value) { FDataPort = value; }
  std::uint16_t DataPortMin() const { return FDataPortMin; }
  void SetDataPortMin(std::uint16_t value) { FDataPortMin = value; }
  std::uint16_t DataPortMax() const { return FDataPortMax; }
  void SetDataPortMax(std::uint16_t value) { FDataPortMax = value; }
  const std::string& ExternalIP() const { return FExternalIP; }
  void SetExternalIP(std::string value) { FExternalIP = std::move(value); }
  TPxFTPTransferType TransferType() const { return FTransferType; }
  /// Ignored while a data channel exists; sent (TYPE) when connected.
  void SetTransferType(TPxFTPTransferType value);
  /// Read time-out of data channels in ms (0: none).
  int TransferTimeout() const { return FTransferTimeout; }
  void SetTransferTimeout(int value) { FTransferTimeout = value; }
  /// Milliseconds an active data channel waits for the server (10000).
  int ListenTimeout() const { return FListenTimeout; }
  void SetListenTimeout(int value) { FListenTimeout = value; }
  bool UseMLIS() const { return FUseMLIS; }
  void SetUseMLIS(bool value) { FUseMLIS = value; }
  /// An active data channel takes a connection only from the control connection's peer address;
  /// a connection from elsewhere is closed and the wait goes on (true by default).
  bool CheckDataPeer() const { return FCheckDataPeer; }
  void SetCheckDataPeer(bool value) { FCheckDataPeer = value; }
  TPxZLibCompressorBase* Compressor() const { return FCompressor; }
  void SetCompressor(TPxZLibCompressorBase* value);
  TPxFTPKeepAlive& NATKeepAlive() { return FNATKeepAlive; }
  void SetNATKeepAlive(const TPxFTPKeepAlive& value) { FNATKeepAlive.Assign(value); }
  TPxFtpProxySettings& ProxySettings() { return FProxySettings; }
  void SetProxySettings(const TPxFtpProxySettings& value) { FProxySettings.Assign(value); }
  TPxFTPClientIdentifier& ClientInfo() { return FClientInfo; }
  void SetClientInfo(const TPxFTPClientIdentifier& value) { FClientInfo.Assign(value); }
  /// The text encoding of the control connection (8-bit; UTF-8 after OPTS UTF8 ON).
  const IPxTextEncoding& DefStringEncoding() const { return FDefStringEncoding; }
  void SetDefStringEncoding(IPxTextEncoding value);
  /// Bounds of a reply (lines, bytes) and of a listing (bytes).
  int MaxReplyLines() const { return FMaxReplyLines; }
  void SetMaxReplyLines(int value) { FMaxReplyLines = value > 0 ? value : 1; }
  std::int64_t MaxReplySize() const { return FMaxReplySize; }
  void SetMaxReplySize(std::int64_t value) { FMaxReplySize = value > 0 ? value : 1; }
  std::int64_t MaxListingSize() const { return FMaxListingSize; }
  void SetMaxListingSize(std::int64_t value) { FMaxListingSize = value > 0 ? value : 1; }

  // ---- session state
  const std::string& SystemDesc() const { return FSystemDesc; }
  const std::string& ServerDesc() const { return FServerDesc; }
  TPxReplyFTP& LoginMsg() { return FLoginMsg; }
  TPxFTPListResult& ListResult() { return FListResult; }
  /// The last listing parsed into entries (on first read after the listing).
  TPxFTPListItems* DirectoryListing();
  const std::string& DirFormat() const { return FDirFormat; }
  TPxFTPListParseClass ListParserClass() const { return FListParserClass; }
  void SetListParserClass(TPxFTPListParseClass value) { FListParserClass = value; }
  bool CanResume() { return ResumeSupported(); }
  bool CanUseMLS() const { return FCanUseMLS; }
  bool IsCompressionSupported() const { return FIsCompressionSupported; }
  TStringList& LangsSupported() { return FLangsSupported; }
  TPxFTPTZInfo& TZInfo() { return FTZInfo; }
  bool UsingExtDataPort() const { return FUsingExtDataPort; }
  bool UsingNATFastTrack() const { return FUsingNATFastTrack; }
  bool UsingSFTP() const { return FUsingSFTP; }
  bool UsingCCC() const { return FUsingCCC; }
  bool SSCNOn() const { return FSSCNOn; }
  TPxFTPTransferMode CurrentTransferMode() const { return FCurrentTransferMode; }
  /// The open data connection, or nullptr.
  TPxTCPConnection* DataChannel() const { return FDataChannel.get(); }

  // ---- session
  /// Greeting, HOST, login (AutoLogin), SYST, SITE ZONE, TYPE. A failure closes the connection.
  void Connect() override;
  using TPxExplicitTLSClient::Connect;
  /// AUTH, the login of the proxy convention, FEAT (AutoIssueFEAT) and TYPE.
  void Login();
  void Quit() { Disconnect(); }
  void ReInitialize(int delay = 10);
  void Noop();
  /// Sends the line as it stands (CR, LF and NUL refused); returns the reply's code.
  int Quote(std::string_view command);
  void IssueFEAT();
  bool IsExtSupported(std::string_view command);
  void ExtractFeatFacts(std::string_view command, TStrings& results);
  int IndexOfFeatLine(std::string_view line);
  void SetCmdOpt(std::string_view command, std::string_view options);
  void SetLang(std::string_view langTag);
  bool IsAccountNeeded();
  bool CheckAccount();
  std::string GetLoginPassword();
  std::string GetLoginPassword(std::string_view prompt);
  // Server tests on the greeting's first line.
  bool IsOldServU();
  bool IsBPFTP();
  bool IsTitan();
  bool IsWSFTP();
  bool IsIIS();
  bool IsServerMDTZAndListTForm();
  bool IsSiteZONESupported();

  // ---- data channels
  void SendPassive(std::string& vIP, std::uint16_t& vPort);
  void SendCPassive(std::string& vIP, std::uint16_t& vPort);
  void SendEPassive(std::string& vIP, std::uint16_t& vPort);
  void ParseEPSV(std::string_view reply, std::string& vIP, std::uint16_t& vPort);
  void SendPort(TPxSocketHandle& binding);
  void SendPort(std::string_view ip, std::uint16_t port);
  void SendEPort(TPxSocketHandle& binding);
  void SendEPort(std::string_view ip, std::uint16_t port, TPxIPVersion ipVersion);
  void SendPret(std::string_view command);
  void SendDataSettings();
  void DoTryNATFastTrack();
  /// SSCN ON when TLS, PROT P and SSCN allow it; whether the server acts as TLS client now.
  bool SetSSCNToOn();
  void ClearSSCN();

  // ---- transfers
  void Get(std::string_view sourceFile, TStream& dest, bool resume = false);
  void Get(std::string_view sourceFile, std::string_view destFile, bool canOverwrite = false,
           bool resume = false);
  void Put(TStream& source, std::string_view destFile, bool append = false,
           std::int64_t startPos = -1);
  void Put(std::string_view sourceFile, std::string_view destFile = {}, bool append = false,
           std::int64_t startPos = -1);
  void StoreUnique(TStream& source, std::int64_t startPos = -1);
  void StoreUnique(std::string_view sourceFile, std::int64_t startPos = -1);
  bool ResumeSupported();
  void TransferMode(TPxFTPTransferMode transferMode);
  void SendTransferType(TPxFTPTransferType value);
  /// Ends a running transfer (from any thread): ABOR and the data channel closed; the transfer's
  /// own thread reads the replies.
  void Abort() { AbortImpl(); }

  // ---- listings
  void List(TStrings* dest, std::string_view specifier = {}, bool details = true);
  void List() { List(nullptr, {}, true); }
  void List(std::string_view specifier, bool details) { List(nullptr, specifier, details); }
  void ExtListDir(TStrings* dest, std::string_view directory = {});
  void ExtListItem(TStrings& dest, TPxFTPListItems* fList, std::string_view item);
  void ExtListItem(TStrings& dest, std::string_view item) { ExtListItem(dest, nullptr, item); }
  void ExtListItem(TPxFTPListItems& fList, std::string_view item);

  // ---- file commands
  void MakeDir(std::string_view dirName);
  void RemoveDir(std::string_view dirName);
  void Delete(std::string_view fileName);
  void ChangeDir(std::string_view dirName);
  void ChangeDirUp();
  void Rename(std::string_view sourceFile, std::string_view destFile);
  void Site(std::string_view command);
  void Allocate(std::int64_t allocateBytes);
  void StructureMount(std::string_view path);
  void FileStructure(TPxFTPDataStructure structure);
  void Status(TStrings& statusList);
  void Help(TStrings& helpContents, std::string_view command = {});
  std::string RetrieveCurrentDir();
  std::int64_t Size(std::string_view fileName);
  TDateTime FileDate(std::string_view fileName, bool asGMT = false);
  void SetModTime(std::string_view fileName, TDateTime localTime);
  void SetModTimeGMT(std::string_view fileName, TDateTime gmtTime);
  std::int64_t CRC(std::string_view fileName, std::int64_t startPoint = 0,
                   std::int64_t endPoint = 0);
  void CombineFiles(std::string_view targetFile, const TStrings& fileParts);
  bool SupportsVerification();
  bool VerifyFile(TStream& localFile, std::string_view remoteFile, std::int64_t startPoint = 0,
                  std::int64_t byteCount = 0);
  bool VerifyFile(std::string_view localFile, std::string_view remoteFile = {},
                  std::int64_t startPoint = 0, std::int64_t byteCount = 0);

  // ---- site to site
  void SiteToSiteUpload(TPxFTP& toSite, std::string_view sourceFile,
                        std::string_view destFile = {});
  void SiteToSiteDownload(TPxFTP& fromSite, std::string_view sourceFile,
                          std::string_view destFile = {});
  static bool ValidateInternalIsTLSFXP(TPxFTP& fromSite, TPxFTP& toSite, bool targetIsPassive);
  static void InternalEncryptedTLSFXP(TPxFTP& fromSite, TPxFTP& toSite,
                                      std::string_view sourceFile, std::string_view destFile,
                                      bool targetIsPassive);
  static void InternalUnencryptedFXP(TPxFTP& fromSite, TPxFTP& toSite,
                                     std::string_view sourceFile, std::string_view destFile,
                                     bool targetIsPassive);
  static void FXPSetTransferPorts(TPxFTP& fromSite, TPxFTP& toSite, bool targetIsPassive);
  static void FXPSendFile(TPxFTP& fromSite, TPxFTP& toSite, std::string_view sourceFile,
                          std::string_view destFile);

  // ---- events
  TPxFTPBannerEvent OnBannerBeforeLogin;
  TPxFTPBannerEvent OnBannerAfterLogin;
  TPxFTPBannerEvent OnBannerWarning;
  TPxFTPNotifyEvent OnAfterClientLogin;
  TPxNeedAccountEvent OnNeedAccount;
  TPxFTPNotifyEvent OnCustomFTPProxy;
  TPxCreateFTPList OnCreateFTPList;
  TPxFTPNotifyEvent OnBeforeGet;
  TPxFTPNotifyEvent OnAfterPut;
  TPxFtpAfterGet OnBeforePut;
  TPxFtpAfterGet OnAfterGet;
  TPxOnDataChannelCreate OnDataChannelCreate;
  TPxOnDataChannelDestroy OnDataChannelDestroy;
  TPxFTPNotifyEvent OnRetrievedDir;
  TPxFTPNotifyEvent OnDirParseStart;
  TPxFTPNotifyEvent OnDirParseEnd;

  TPxReplyClass GetReplyClass() const override;
  void CheckResponse(int response, const std::vector<int>& allowed) override;

 protected:
  virtual void DoBeforeGet();
  virtual void DoBeforePut(TStream& stream);
  virtual void DoAfterGet(TStream& stream);
  virtual void DoAfterPut();
  virtual void AbortImpl();
  virtual void KillDataChannel();

  bool GetSupportsTLS() override;
  void DisconnectNotifyPeer() override;
  int GetInternalResponseImpl(IPxTextEncoding encoding) override;
  int SendCmdImpl(std::string_view out, const std::vector<int>& allowed,
                  IPxTextEncoding encoding) override;
  void Notification(TPxBaseComponent* component, TOperation operation) override;

  void InitDataChannel();
  void DoOnDataChannelCreate();
  void DoOnDataChannelDestroy();
  void SendInternalPassive(std::string_view command, std::string& vIP, std::uint16_t& vPort);
  void InternalGet(std::string_view command, TStream& dest, bool resume);
  void InternalPut(std::string_view command, TStream& source, bool fromBeginning, bool resume);
  void ConstructDirListing();
  void ParseFTPList();

 private:
  enum class TDirection { Download, Upload };
  /// The data steps of one transfer, passive or active; the control command is written
  /// (uploads, active) or sent (passive downloads) within.
  void RunTransfer(std::string_view command, TStream& data, TDirection direction, bool resume,
                   bool fromBeginning);
  void TransferData(TStream& data, TDirection direction, bool fromBeginning);
  void WriteBlocks(TStream& data, TPxIOHandler& io);
  void FinishUpload(TPxIOHandler& io);
  void DisconnectDataChannel();
  void FinalizeDataOperation();
  void ReadAbortReplies();
  /// Waits for the server's data connection (or the control reply first) on the listener.
  /// False when Abort stopped the wait.
  bool AcceptDataConnection(TPxSimpleServer& server, const std::vector<int>& allowed);
  /// The writes of the control connection that Abort may make from another thread.
  void WriteControlLine(std::string_view line);
  void CheckCommandText(std::string_view value, std::string_view what) const;
  void SendTypeLine(TPxFTPTransferType value);
  void ReadSYST();
  void ReadSiteZone();
  void LoginDirect();
  void LoginXAUTOrDirect();
  void LoginProxyUser(bool withAccount);
  void AccountStep();
  void PassStep(std::string_view password, const std::vector<int>& allowed);
  std::string LoginTarget() const;
  std::string ControlPeerIP() const;
  void DropConnection() noexcept;
  void ListDownload(std::string_view command, bool eightBit, bool details, bool usedMLS,
                    TStrings* dest);
  TPxSSLIOHandlerSocketBase* ControlTLS() const;

  // settings
  std::string FAccount;
  bool FAutoLogin = true;
  bool FAutoIssueFEAT = true;
  bool FUseHOST = true;
  std::string FServerHOST;
  TAuthCmd FAUTHCmd = TAuthCmd::tAuto;
  TPxFTPDataPortSecurity FDataPortProtection = TPxFTPDataPortSecurity::ftpdpsClear;
  bool FUseCCC = false;
  bool FPassive = false;
  bool FPassiveUseControlHost = false;
  bool FUseExtensionDataPort = false;
  bool FTryNATFastTrack = false;
  std::uint16_t FDataPort = 0;
  std::uint16_t FDataPortMin = 0;
  std::uint16_t FDataPortMax = 0;
  std::string FExternalIP;
  TPxFTPTransferType FTransferType = TPxFTPTransferType::ftASCII;
  int FTransferTimeout = 0;
  int FListenTimeout = 10000;
  bool FUseMLIS = true;
  bool FCheckDataPeer = true;
  TPxZLibCompressorBase* FCompressor = nullptr;
  TPxFTPKeepAlive FNATKeepAlive;
  TPxFtpProxySettings FProxySettings;
  TPxFTPClientIdentifier FClientInfo;
  IPxTextEncoding FDefStringEncoding;
  int FMaxReplyLines = PxFTPDefaultMaxReplyLines;
  std::int64_t FMaxReplySize = PxFTPDefaultMaxReplySize;
  std::int64_t FMaxListingSize = PxFTPDefaultMaxListingSize;

  // session state
  std::string FSystemDesc;
  std::string FServerDesc;
  TPxReplyFTP FLoginMsg;
  TPxFTPListResult FListResult;
  std::unique_ptr<TPxFTPListItems> FDirectoryListing;
  std::string FDirFormat;
  TPxFTPListParseClass FListParserClass = nullptr;
  bool FCanResume = false;
  bool FResumeTested = false;
  bool FCanUseMLS = false;
  bool FIsCompressionSupported = false;
  TStringList FLangsSupported;
  TPxFTPTZInfo FTZInfo;
  bool FUsingExtDataPort = false;
  bool FUsingNATFastTrack = false;
  bool FUsingSFTP = false;
  bool FUsingCCC = false;
  bool FSSCNOn = false;
  bool FDataSettingsSent = false;
  TPxFTPTransferMode FCurrentTransferMode = TPxFTPTransferMode::dmStream;
  std::unique_ptr<TPxTCPConnection> FDataChannel;
  bool FDataChannelIsServer = false;

  // Abort from another thread: the flag, the control writes, the data channel and whether a
  // transfer runs are changed only under this lock.
  std::mutex FAbortLock;
  TPxThreadSafeBoolean FAbortFlag;
  bool FTransferRunning = false;
  // Whether the running transfer's data step failed because Abort closed its channel.
  bool FAbortClosedChannel = false;
};

}  // namespace Praxo
