// The OpenSSL library life cycle the TLS handlers use: loading once (also when first needed by
// several threads at once), OpenSSL's initialisation, the locks of the library's own callbacks,
// the version text, and the exceptions of the TLS components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Protocols/tls/PxSSL.h"
#include "Protocols/tls/PxSSLOpenSSLHeaders.h"
#include "core/PxServerIOHandlerStack.h"
#include "core/PxThread.h"
#include "rtl/PxClasses.h"
#include "rtl/PxFlags.h"
#include "system/PxGlobal.h"

namespace Praxo {

PX_DECLARE_EXCEPTION(EPxOSSLCouldNotLoadSSLLibrary, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLModeNotSet, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLGetMethodError, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLCreatingSessionError, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLSettingCipherError, EPxOpenSSLError);
PX_DECLARE_EXCEPTION(EPxOSSLCreatingContextError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingRootCertError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingCertError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingKeyError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLLoadingDHParamsError, EPxOpenSSLAPICryptoError);
PX_DECLARE_EXCEPTION(EPxOSSLFDSetError, EPxOpenSSLAPISSLError);
PX_DECLARE_EXCEPTION(EPxOSSLDataBindingError, EPxOpenSSLAPISSLError);
PX_DECLARE_EXCEPTION(EPxOSSLAcceptError, EPxOpenSSLAPISSLError);
PX_DECLARE_EXCEPTION(EPxOSSLConnectError, EPxOpenSSLAPISSLError);
/// Declared for applications; the library sends no name it cannot set.
PX_DECLARE_EXCEPTION(EPxOSSLSettingTLSHostNameError, EPxOpenSSLAPISSLError);

namespace PxSSLOpenSSL {

/// Whether LoadOpenSSLLibrary has completed; its lock serialises loading.
TPxThreadSafeBoolean& GOpenSSLLoaded();
/// The locks serialising the status, password and verification callbacks (they exist while
/// OpenSSL is loaded; OpenSSL 3 locks its own tables itself).
TPxCriticalSection& GStatusInfoLock();
TPxCriticalSection& GPasswordLock();
TPxCriticalSection& GVerifyPeerLock();

/// Loads and initialises OpenSSL once; false (with GOpenSSLLoadErrors filled) when it cannot,
/// and the next call tries again.
bool LoadOpenSSLLibrary();
/// Frees the libraries (at package end, when no connection is active).
void UnLoadOpenSSLLibrary();

/// OpenSSL's version text ("OpenSSL 3.0.19 27 Jan 2026"), loading it first; empty without it.
std::string OpenSSLVersion();

}  // namespace PxSSLOpenSSL

// ---------------------------------------------------------------------------------------------
// Options and contexts

/// sslvSSLv23 means: negotiate the highest version both sides allow. TLS 1.3 follows TLS 1.2.
enum class TPxSSLVersion { sslvSSLv2, sslvSSLv23, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2, sslvTLSv1_3 };
using TPxSSLVersions = TPxFlags<TPxSSLVersion>;
enum class TPxSSLMode { sslmUnassigned, sslmClient, sslmServer, sslmBoth };
/// Bit n of the set is OpenSSL's verify flag 2^n.
enum class TPxSSLVerifyMode { sslvrfPeer, sslvrfFailIfNoPeerCert, sslvrfClientOnce };
using TPxSSLVerifyModeSet = TPxFlags<TPxSSLVerifyMode>;
enum class TPxSSLCtxMode { sslCtxClient, sslCtxServer };
/// Declared for applications; not used by the library.
enum class TPxSSLAction { sslRead, sslWrite };

/// Every concrete version (what sslvSSLv23 stands for).
inline constexpr TPxSSLVersions PxAllSSLVersions = {
    TPxSSLVersion::sslvSSLv2,   TPxSSLVersion::sslvSSLv3,   TPxSSLVersion::sslvTLSv1,
    TPxSSLVersion::sslvTLSv1_1, TPxSSLVersion::sslvTLSv1_2, TPxSSLVersion::sslvTLSv1_3};
/// The default: TLS 1.2 and 1.3. TLS 1.0 and 1.1 work only when asked for and when OpenSSL's
/// security level allows them (CipherList "DEFAULT:@SECLEVEL=0"); OpenSSL 3 has no SSL 2.0/3.0.
inline constexpr TPxSSLVersions PxDefaultSSLVersions = {TPxSSLVersion::sslvTLSv1_2,
                                                        TPxSSLVersion::sslvTLSv1_3};
inline constexpr int PxDefaultVerifyDepth = 100;  // OpenSSL's own default chain depth

class TPxSSLOptions : public TPersistent {
 public:
  TPxSSLOptions() = default;
  void Assign(const TPersistent& source) override;

  const std::string& RootCertFile() const { return FRootCertFile; }
  void SetRootCertFile(std::string value) { FRootCertFile = std::move(value); }
  /// PEM (a chain is allowed), or PKCS#12 for ".p12"/".pfx".
  const std::string& CertFile() const { return FCertFile; }
  void SetCertFile(std::string value) { FCertFile = std::move(value); }
  const std::string& KeyFile() const { return FKeyFile; }
  void SetKeyFile(std::string value) { FKeyFile = std::move(value); }
  const std::string& DHParamsFile() const { return FDHParamsFile; }
  void SetDHParamsFile(std::string value) { FDHParamsFile = std::move(value); }
  /// Method and SSLVersions are kept in step.
  TPxSSLVersion Method() const { return FMethod; }
  void SetMethod(TPxSSLVersion value);
  TPxSSLVersions SSLVersions() const { return FSSLVersions; }
  void SetSSLVersions(TPxSSLVersions value);
  TPxSSLMode Mode() const { return FMode; }
  void SetMode(TPxSSLMode value) { FMode = value; }
  TPxSSLVerifyModeSet VerifyMode() const { return FVerifyMode; }
  void SetVerifyMode(TPxSSLVerifyModeSet value) { FVerifyMode = value; }
  int VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(int value) { FVerifyDepth = value; }
  const std::string& VerifyDirs() const { return FVerifyDirs; }
  void SetVerifyDirs(std::string value) { FVerifyDirs = std::move(value); }
  /// OpenSSL's cipher list for TLS 1.2 and below; empty keeps OpenSSL's default.
  const std::string& CipherList() const { return FCipherList; }
  void SetCipherList(std::string value) { FCipherList = std::move(value); }
  /// The TLS 1.3 cipher suites; empty keeps OpenSSL's default.
  const std::string& CipherSuites() const { return FCipherSuites; }
  void SetCipherSuites(std::string value) { FCipherSuites = std::move(value); }

 private:
  std::string FRootCertFile;
  std::string FCertFile;
  std::string FKeyFile;
  std::string FDHParamsFile;
  TPxSSLVersion FMethod = TPxSSLVersion::sslvSSLv23;
  TPxSSLVersions FSSLVersions = PxDefaultSSLVersions;
  TPxSSLMode FMode = TPxSSLMode::sslmUnassigned;
  int FVerifyDepth = PxDefaultVerifyDepth;
  TPxSSLVerifyModeSet FVerifyMode;
  std::string FVerifyDirs;
  std::string FCipherList;
  std::string FCipherSuites;
};

class TPxX509;
class TPxSSLSocket;
class TPxSSLIOHandlerSocketOpenSSL;

/// How OpenSSL's callbacks reach the handler of a context or session.
class IPxSSLOpenSSLCallbackHelper {
 public:
  virtual ~IPxSSLOpenSSLCallbackHelper() = default;
  /// The pass phrase of a key or PKCS#12 file.
  virtual std::string GetPassword(bool isWrite) = 0;
  virtual void StatusInfo(const SSL* session, int where, int ret, const std::string& message) = 0;
  /// The verdict on one certificate of the peer's chain.
  virtual bool VerifyPeer(TPxX509* certificate, bool ok, int depth, int error) = 0;
  /// The client handler behind the interface (nullptr for a server handler).
  virtual TPxSSLIOHandlerSocketOpenSSL* GetIOHandlerSelf() = 0;
};

/// One OpenSSL SSL_CTX built from options. Shared by the handler that built it and every
/// connection that borrows it (a server's accepted connections), so it outlives them all.
class TPxSSLContext {
 public:
  /// Loads OpenSSL (EPxOSSLCouldNotLoadSSLLibrary "Could not load SSL library." when it cannot).
  TPxSSLContext();
  ~TPxSSLContext();
  TPxSSLContext(const TPxSSLContext&) = delete;
  TPxSSLContext& operator=(const TPxSSLContext&) = delete;

  void InitContext(TPxSSLCtxMode mode);
  void DestroyContext();
  void SetVerifyMode(TPxSSLVerifyModeSet mode, bool installCallback);
  TPxSSLVerifyModeSet GetVerifyMode() const { return VerifyMode; }
  bool LoadRootCert();
  bool LoadCert();
  bool LoadKey();
  bool LoadDHParams();
  /// A new context with the settings (no OpenSSL context built; DH, directories and ciphers are
  /// not copied).
  std::shared_ptr<TPxSSLContext> Clone() const;
  SSL_CTX* Context() const { return FContext; }
  /// Fills the settings from options.
  void AssignOptions(const TPxSSLOptions& options);

  TPxSSLVersion Method = TPxSSLVersion::sslvSSLv23;
  TPxSSLVersions SSLVersions = PxDefaultSSLVersions;
  TPxSSLMode Mode = TPxSSLMode::sslmUnassigned;
  std::string RootCertFile;
  std::string CertFile;
  std::string KeyFile;
  std::string DHParamsFile;
  int VerifyDepth = PxDefaultVerifyDepth;
  TPxSSLVerifyModeSet VerifyMode;
  std::string VerifyDirs;
  std::string CipherList;
  std::string CipherSuites;
  bool StatusInfoOn = false;
  bool VerifyOn = false;
  /// The handler whose callbacks the context's password callback reaches (not owned).
  IPxSSLOpenSSLCallbackHelper* Parent = nullptr;

 private:
  const SSL_METHOD* SetSSLMethod();
  SSL_CTX* FContext = nullptr;
  int FSessionId = 1;
};

// ---------------------------------------------------------------------------------------------
// Certificate and cipher views

/// A digest value: Length valid bytes of MD.
struct TPxSSLEVP_MD {
  std::uint32_t Length = 0;
  std::uint8_t MD[64] = {};
};
using TPxSSLULong = std::uint32_t;

class TPxX509Name {
 public:
  explicit TPxX509Name(X509_NAME* name) : FX509Name(name) {}
  TPxSSLULong Hash() const;
  std::string HashAsString() const;
  /// OpenSSL's one-line form ("/C=DE/CN=example.org").
  std::string OneLine() const;
  X509_NAME* CertificateName() const { return FX509Name; }

 private:
  X509_NAME* FX509Name;
};

class TPxX509Info {
 public:
  explicit TPxX509Info(X509* certificate) : FX509(certificate) {}
  X509* Certificate() const { return FX509; }

 protected:
  X509* FX509;
};

class TPxX509Fingerprints : public TPxX509Info {
 public:
  using TPxX509Info::TPxX509Info;
  /// MD5 raises in FIPS mode.
  TPxSSLEVP_MD MD5() const;
  std::string MD5AsString() const;
  TPxSSLEVP_MD SHA1() const;
  std::string SHA1AsString() const;
  TPxSSLEVP_MD SHA224() const;
  std::string SHA224AsString() const;
  TPxSSLEVP_MD SHA256() const;
  std::string SHA256AsString() const;
  TPxSSLEVP_MD SHA384() const;
  std::string SHA384AsString() const;
  TPxSSLEVP_MD SHA512() const;
  std::string SHA512AsString() const;
};

class TPxX509SigInfo : public TPxX509Info {
 public:
  using TPxX509Info::TPxX509Info;
  std::string Signature() const;
  int SigType() const;
  std::string SigTypeAsString() const;
};

class TPxX509 {
 public:
  /// With canFree the view frees the certificate; views the library makes never do.
  TPxX509(X509* certificate, bool canFree = true);
  ~TPxX509();
  TPxX509(const TPxX509&) = delete;
  TPxX509& operator=(const TPxX509&) = delete;

  int Version() const;
  TPxX509SigInfo& SigInfo() { return FSigInfo; }
  TPxX509Fingerprints& Fingerprints() { return FFingerprints; }
  /// The MD5 digest without the FIPS check.
  TPxSSLEVP_MD Fingerprint() const;
  std::string FingerprintAsString() const;
  TPxX509Name& Subject();
  TPxX509Name& Issuer();
  /// The validity times in local time (UTCTime and GeneralizedTime); 0 when absent.
  TDateTime notBefore() const;
  TDateTime notAfter() const;
  std::string SerialNumber() const;
  /// OpenSSL's readable dump of the certificate, one line per printed line.
  TStrings& DisplayInfo();
  X509* Certificate() const { return FX509; }

 private:
  TPxX509Fingerprints FFingerprints;
  TPxX509SigInfo FSigInfo;
  bool FCanFreeX509;
  X509* FX509;
  std::unique_ptr<TPxX509Name> FSubject;
  std::unique_ptr<TPxX509Name> FIssuer;
  std::unique_ptr<TStringList> FDisplayInfo;
};

class TPxSSLCipher {
 public:
  explicit TPxSSLCipher(TPxSSLSocket* socket) : FSSLSocket(socket) {}
  std::string Description() const;
  std::string Name() const;
  int Bits() const;
  std::string Version() const;

 private:
  TPxSSLSocket* FSSLSocket;
};

// ---------------------------------------------------------------------------------------------
// The TLS session socket

struct TPxSSLByteArray {
  int Length = 0;
  const unsigned char* Data = nullptr;
};

/// One OpenSSL session over one socket. Transfers go through the library's own socket BIO, which
/// sends with MSG_NOSIGNAL (a closed peer never raises SIGPIPE) and waits with poll up to the
/// socket's time-out, so a stalled peer ends the call instead of hanging it.
class TPxSSLSocket {
 public:
  explicit TPxSSLSocket(IPxSSLOpenSSLCallbackHelper* parent);
  ~TPxSSLSocket();
  TPxSSLSocket(const TPxSSLSocket&) = delete;
  TPxSSLSocket& operator=(const TPxSSLSocket&) = delete;

  int GetSSLError(int retCode) const;
  /// Server-side handshake.
  void Accept(TPxSocketHandle& handle);
  /// Client-side handshake: SNI with HostName (none for an IP literal), the certificate checked
  /// against CheckHost when the context verifies the peer, ResumeSession resumed when set.
  void Connect(TPxSocketHandle& handle);
  /// Decrypted bytes into the whole buffer: the count, 0 when the peer closed; a stalled peer
  /// raises EPxReadTimeout, a socket failure gives -errno, a TLS failure raises.
  long Recv(std::span<std::uint8_t> buffer);
  /// Writes the part of the buffer: the count, or -errno for a socket failure.
  long Send(const TPxBytes& buffer, std::size_t offset, std::size_t length);
  /// Sends the close notification (once); with waitForPeer also reads the peer's.
  void Shutdown(bool waitForPeer);
  /// The closure of the side that answers: waits up to waitMs for the peer's close notification
  /// (dropping any data before it) and answers it with this side's; a peer that has sent none by
  /// then gets this side's first and is waited for as by Shutdown(true).
  void AnswerShutdown(int waitMs);
  /// Takes in what the socket holds without waiting: true when decrypted data (or the end of
  /// the session) is ready for Recv, false when a record is incomplete or carried no data (a
  /// TLS 1.3 session ticket).
  bool DataReady();
  /// The bytes received from the socket that OpenSSL has not taken (after the peer's close
  /// notification: what it sent in the clear), taken out of the session.
  TPxBytes TakeUnreadBytes();

  TPxX509* GetPeerCert();
  TPxSSLCipher* GetSSLCipher();
  TPxSSLByteArray GetSessionID() const;
  std::string GetSessionIDAsString() const;
  void SetCipherList(std::string_view) {}  // a context setting

  /// The wait of every transfer in ms (negative: no limit).
  void SetTimeout(int ms);
  SSL* Session() const { return FSSL; }
  IPxSSLOpenSSLCallbackHelper* Parent() const { return FParent; }
  const std::shared_ptr<TPxSSLContext>& SSLContext() const { return FSSLContext; }
  void SetSSLContext(std::shared_ptr<TPxSSLContext> value) { FSSLContext = std::move(value); }
  const std::string& HostName() const { return FHostName; }
  void SetHostName(std::string value) { FHostName = std::move(value); }
  std::string CheckHost;
  /// A session to resume (one reference, taken over by Connect).
  SSL_SESSION* ResumeSession = nullptr;

  struct TBioState;

 private:
  /// A transfer's failure as OpenSSL reported it: the error kind, the call's result, the first
  /// queued error and what the socket BIO saw.
  struct TFailure {
    int Kind = 0;  // SSL_ERROR_NONE: no failure
    int Result = 0;
    unsigned long Queued = 0;
    int LastError = 0;
    bool TimedOut = false;
  };
  void Bind(TPxSocketHandle& handle);
  [[noreturn]] void RaiseTransferError(int kind, int result);
  /// Decrypts what is already received into the buffer from at on, without waiting: the count.
  long RecvMore(std::span<std::uint8_t> buffer, std::size_t at);
  /// Takes the failure off the error queue and the BIO.
  TFailure TakeFailure(int kind, int result);
  /// What Recv reports for a failure: 0 for the end, -errno for a socket failure; a time-out
  /// or a TLS error raises.
  long TransferOutcome(const TFailure& failure);
  /// The negotiated cipher as a status text of the handler.
  void ReportCipher(TPxSSLIOHandlerSocketOpenSSL* handler);
  IPxSSLOpenSSLCallbackHelper* FParent;
  std::unique_ptr<TPxX509> FPeerCert;
  SSL* FSSL = nullptr;
  std::unique_ptr<TPxSSLCipher> FSSLCipher;
  std::shared_ptr<TPxSSLContext> FSSLContext;
  std::string FHostName;
  std::unique_ptr<TBioState> FBio;
  bool FShutdownSent = false;
  TFailure FPeekFailure;  // met by DataReady, reported by the next Recv
};

// ---------------------------------------------------------------------------------------------
// The client TLS IO handler

class TPxSSLIOHandlerSocketOpenSSL;
using TCallbackEvent = std::function<void(const std::string& msg)>;
using TCallbackExEvent = std::function<void(TPxSSLIOHandlerSocketOpenSSL* sender, const SSL* sslSocket,
                                            int where, int ret, const std::string& type,
                                            const std::string& msg)>;
using TPasswordEvent = std::function<void(std::string& password)>;
using TPasswordEventEx =
    std::function<void(TPxSSLIOHandlerSocketOpenSSL* sender, std::string& password, bool isWrite)>;
using TVerifyPeerEvent =
    std::function<bool(TPxX509* certificate, bool ok, int depth, int error)>;
using TIOHandlerNotify = std::function<void(TPxSSLIOHandlerSocketOpenSSL* sender)>;

class TPxSSLIOHandlerSocketOpenSSL : public TPxSSLIOHandlerSocketBase,
                                     public IPxSSLOpenSSLCallbackHelper {
 public:
  /// A client handler verifies the server (VerifyMode [sslvrfPeer], the system's CA store unless
  /// roots are given, and the host name); VerifyMode empty turns checking off.
  TPxSSLIOHandlerSocketOpenSSL();
  ~TPxSSLIOHandlerSocketOpenSSL() override;

  TPxSSLOptions& SSLOptions() { return *FSSLOptions; }
  /// Shares another handler's options (an accepting server's).
  void SetSSLOptions(std::shared_ptr<TPxSSLOptions> options) { FSSLOptions = std::move(options); }
  TPxSSLSocket* SSLSocket() const { return FSSLSocket.get(); }
  const std::shared_ptr<TPxSSLContext>& SSLContext() const { return FSSLContext; }
  void SetSSLContext(std::shared_ptr<TPxSSLContext> value) { FSSLContext = std::move(value); }
  /// Whether a session this handler accepts sends TLS 1.3 session tickets (on by default).
  bool SessionTickets() const { return FSessionTickets; }
  void SetSessionTickets(bool value) { FSessionTickets = value; }

  TCallbackEvent OnStatusInfo;
  TCallbackExEvent OnStatusInfoEx;
  TPasswordEvent OnGetPassword;
  TPasswordEventEx OnGetPasswordEx;
  TVerifyPeerEvent OnVerifyPeer;
  TIOHandlerNotify OnBeforeConnect;

  void ConnectClient() override;
  void AfterAccept() override;
  void StartSSL() override;
  void SetPassThrough(bool value) override;
  void Close() override;
  void Open() override;
  std::unique_ptr<TPxSSLIOHandlerSocketBase> Clone() override;

  std::string GetPassword(bool isWrite) override;
  void StatusInfo(const SSL* session, int where, int ret, const std::string& message) override;
  bool VerifyPeer(TPxX509* certificate, bool ok, int depth, int error) override;
  TPxSSLIOHandlerSocketOpenSSL* GetIOHandlerSelf() override { return this; }

  /// Dispatchers (public: a clone routes its events to its origin's).
  virtual void DoStatusInfo(const std::string& message);
  virtual void DoStatusInfoEx(const SSL* session, int where, int ret, const std::string& type,
                              const std::string& message);
  virtual void DoGetPassword(std::string& password);
  virtual void DoGetPasswordEx(std::string& password, bool isWrite);
  virtual bool DoVerifyPeer(TPxX509* certificate, bool ok, int depth, int error);
  virtual void DoBeforeConnect(TPxSSLIOHandlerSocketOpenSSL* handler);

  /// What a clone takes from its origin, kept alive by shared ownership so that a clone outliving
  /// its origin finds it gone instead of freed.
  struct TOriginLink;

 protected:
  /// Decrypted data counts as readable; records that carry none (TLS 1.3 tickets) do not.
  bool ReadableImpl(int ms) override;
  /// Builds the context from the options when there is none.
  void Init();
  virtual void OpenEncodedConnection();
  long RecvEnc(std::span<std::uint8_t> buffer) override;
  long SendEnc(const TPxBytes& buffer, std::size_t offset, std::size_t length) override;
  /// The server name this handler connects to (URIToCheck's host, the proxy's, or Host).
  std::string ServerName() const;
  /// Frees the TLS socket when no other thread is inside it.
  void ReleaseSocket(bool sendCloseNotify);

  std::shared_ptr<TPxSSLContext> FSSLContext;
  std::shared_ptr<TPxSSLOptions> FSSLOptions;
  std::unique_ptr<TPxSSLSocket> FSSLSocket;
  std::mutex FSocketLock;  // held by the thread inside the TLS socket
  std::shared_ptr<TOriginLink> FLink;        // this handler as an origin
  std::shared_ptr<TOriginLink> FOriginLink;  // the origin of a clone
  std::string FCheckHost;                    // the name a clone checks (its origin's)
  bool FSessionTickets = true;
};

// ---------------------------------------------------------------------------------------------
// The server TLS IO handler

/// Accepts connections into client TLS handlers that share the server's options and its one
/// context (shared-owned, so stopping the server never frees it under a connection still starting
/// TLS). Accepted connections start in the clear: the protocol turns PassThrough off on the
/// connection's own thread, where the handshake is bounded by the connection's read time-out.
/// The server asks for client certificates only when its VerifyMode says so.
class TPxServerIOHandlerSSLOpenSSL : public TPxServerIOHandlerSSLBase,
                                     public IPxSSLOpenSSLCallbackHelper {
 public:
  TPxServerIOHandlerSSLOpenSSL();
  ~TPxServerIOHandlerSSLOpenSSL() override;

  TPxSSLOptions& SSLOptions() { return *FSSLOptions; }
  const std::shared_ptr<TPxSSLContext>& SSLContext() const { return FSSLContext; }

  TCallbackEvent OnStatusInfo;
  std::function<void(TPxServerIOHandlerSSLOpenSSL* sender, const SSL* sslSocket, int where,
                     int ret, const std::string& type, const std::string& msg)>
      OnStatusInfoEx;
  TPasswordEvent OnGetPassword;
  std::function<void(TPxServerIOHandlerSSLOpenSSL* sender, std::string& password, bool isWrite)>
      OnGetPasswordEx;
  TVerifyPeerEvent OnVerifyPeer;

  /// Builds the server context (files are loaded now: a bad configuration fails the activation).
  void Init() override;
  void Shutdown() override;
  std::unique_ptr<TPxIOHandler> Accept(TPxSocketHandle* listener, TPxThread* listenerThread,
                                       TPxYarn* yarn) override;
  using TPxServerIOHandlerSSLBase::MakeClientIOHandler;
  std::unique_ptr<TPxIOHandler> MakeClientIOHandler() override;
  std::unique_ptr<TPxSSLIOHandlerSocketBase> MakeFTPSvrPort() override;
  std::unique_ptr<TPxSSLIOHandlerSocketBase> MakeFTPSvrPasv() override;

  std::string GetPassword(bool isWrite) override;
  void StatusInfo(const SSL* session, int where, int ret, const std::string& message) override;
  bool VerifyPeer(TPxX509* certificate, bool ok, int depth, int error) override;
  TPxSSLIOHandlerSocketOpenSSL* GetIOHandlerSelf() override { return nullptr; }

  virtual void DoStatusInfo(const std::string& message);
  virtual void DoGetPassword(std::string& password);
  virtual void DoGetPasswordEx(std::string& password, bool isWrite);
  virtual bool DoVerifyPeer(TPxX509* certificate, bool ok, int depth, int error);

  struct TServerLink;

 private:
  /// A handler for a connection made on the server's behalf, its events reaching this one.
  std::unique_ptr<TPxSSLIOHandlerSocketOpenSSL> MakeLinkedHandler();
  std::shared_ptr<TPxSSLOptions> FSSLOptions;
  std::shared_ptr<TPxSSLContext> FSSLContext;
  std::shared_ptr<TServerLink> FLink;
};

/// Creates the package's registrations: the SSL registry entry and the client class in the core
/// IO handler registry.
void RegisterOpenSSLClasses();

}  // namespace Praxo
