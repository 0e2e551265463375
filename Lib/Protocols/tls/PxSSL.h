// The contract every TLS-capable IO handler fulfils, whatever TLS implementation stands behind
// it, and the registry of TLS implementations. Protocol code tests a connection's handler for
// these bases and drives it only through them.
//
// The pass-through switch: the handler is an ordinary socket handler whose raw transfers are
// redirected. While PassThrough is true bytes go to and from the socket unchanged; when it becomes
// false the same connection carries TLS records (implicit TLS, or an upgrade in place).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/PxExceptionCore.h"
#include "core/PxIOHandlerStack.h"
#include "core/PxServerIOHandler.h"

namespace Praxo {

/// A switch to TLS found bytes that came in the clear and were not read yet: they would be taken
/// as protected data once TLS runs (a command injected before the handshake). The handler has
/// closed the connection; as a closed socket the error ends the connection for a server.
PX_DECLARE_EXCEPTION(EPxTLSClearTextBeforeHandshake, EPxClosedSocket);

class TPxSSLIOHandlerSocketBase : public TPxIOHandlerStack {
 public:
  TPxSSLIOHandlerSocketBase();
  ~TPxSSLIOHandlerSocketBase() override;

  bool PassThrough() const { return FPassThrough; }
  /// False on an open connection starts TLS there; true ends it and returns to plain transfer.
  /// Starting TLS while bytes received in the clear wait unread closes the connection and raises
  /// EPxTLSClearTextBeforeHandshake: no peer may send before the handshake.
  virtual void SetPassThrough(bool value) { FPassThrough = value; }
  /// The handler serves the accepting side (the server side of the handshake).
  bool IsPeer() const { return FIsPeer; }
  void SetIsPeer(bool value) { FIsPeer = value; }
  /// The URL being reached; its host names the server (SNI and the certificate check).
  const std::string& URIToCheck() const { return FURIToCheck; }
  virtual void SetURIToCheck(std::string value) { FURIToCheck = std::move(value); }

  /// A new unconnected handler with the same TLS settings, whose session can resume this one's.
  virtual std::unique_ptr<TPxSSLIOHandlerSocketBase> Clone() = 0;
  /// Begins TLS on the open connection unless in pass-through mode.
  virtual void StartSSL() = 0;

  long ReadDataFromSource(std::span<std::uint8_t> buffer) override;
  long WriteDataToTarget(const TPxBytes& buffer, std::size_t offset, std::size_t length) override;
  /// The socket's own timed receive only in pass-through mode; TLS waits for readiness first.
  long ReadDataFromSourceWithin(std::span<std::uint8_t> buffer, int ms) override;
  /// Only in pass-through mode: a TLS session may hold bytes (a record read ahead, data decrypted
  /// and not yet taken) that the socket no longer shows.
  int InputWaitHandle() override { return FPassThrough ? TPxIOHandlerStack::InputWaitHandle() : -1; }

 protected:
  /// Files go by the kernel's file transmission only in pass-through mode: TLS must encrypt them.
  std::int64_t SendFileToTarget(TPxBytes& head, int fileHandle, std::int64_t count) override;
  /// Decrypted bytes into the buffer: the count, 0 when the peer closed, negative for an error.
  virtual long RecvEnc(std::span<std::uint8_t> buffer) = 0;
  /// Encrypts and sends part of the buffer: the count sent.
  virtual long SendEnc(const TPxBytes& buffer, std::size_t offset, std::size_t length) = 0;

  bool FPassThrough = true;
  bool FIsPeer = false;
  std::string FURIToCheck;
};

/// A TLS-capable server IO handler.
class TPxServerIOHandlerSSLBase : public TPxServerIOHandler {
 public:
  using TPxServerIOHandler::MakeClientIOHandler;
  /// The yarn is not used.
  std::unique_ptr<TPxIOHandler> MakeClientIOHandler(TPxYarn* yarn) override;
  /// A client-role handler for an outgoing connection made on behalf of the server.
  std::unique_ptr<TPxIOHandler> MakeClientIOHandler() override = 0;
  /// Handlers for an FTP data connection the server opens (active) or accepts (passive).
  virtual std::unique_ptr<TPxSSLIOHandlerSocketBase> MakeFTPSvrPort() = 0;
  virtual std::unique_ptr<TPxSSLIOHandlerSocketBase> MakeFTPSvrPasv() = 0;
};

using TPxClientSSLClass = std::function<std::unique_ptr<TPxSSLIOHandlerSocketBase>()>;
using TPxServerSSLClass = std::function<std::unique_ptr<TPxServerIOHandlerSSLBase>()>;

/// One registered TLS implementation.
struct TPxSSLRegEntry {
  std::string ProductName;
  std::string Vendor;
  std::string Copyright;
  std::string Description;
  std::string URL;
  TPxClientSSLClass ClientClass;
  TPxServerSSLClass ServerClass;
};

class TPxSSLRegistry {
 public:
  TPxSSLRegEntry& Add();
  int Count() const { return static_cast<int>(FItems.size()); }
  const TPxSSLRegEntry& GetItem(int index) const;
  void SetItem(int index, const TPxSSLRegEntry& entry);

 private:
  std::vector<TPxSSLRegEntry> FItems;
};

namespace PxSSL {

/// The registry of TLS implementations (read after the package started).
TPxSSLRegistry& GSSLRegistry();
void RegisterSSL(std::string productName, std::string vendor, std::string copyright,
                 std::string description, std::string url, TPxClientSSLClass clientClass,
                 TPxServerSSLClass serverClass);

}  // namespace PxSSL
}  // namespace Praxo
