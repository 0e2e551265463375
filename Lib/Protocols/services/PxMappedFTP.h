// Mapped FTP: the control connection relayed line by line; the proxy answers the client's PORT
// and PASV itself, opens its own data connection to the server (PASV or PORT, after the client's
// choice or OutboundDcMode) and relays each data connection on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Protocols/services/PxMappedPortTCP.h"
#include "core/PxSimpleServer.h"
#include "core/PxThread.h"
#include "rtl/PxResString.h"

namespace Praxo {

namespace PxMappedFTP {

inline constexpr TPxResourceString RSFTPCmdSuccessful{"RSFTPCmdSuccessful",
                                                      "%s Command successful."};
inline constexpr TPxResourceString RSFTPPassiveMode{"RSFTPPassiveMode",
                                                    "Entering Passive Mode (%s)."};
inline constexpr TPxResourceString RSFTPInvalidPort{
    "RSFTPInvalidPort", "PORT must name this client's own address and a port of 1024 or more."};
inline constexpr TPxResourceString RSFTPNotThroughProxy{
    "RSFTPNotThroughProxy", "%s is not available through this proxy; use PASV or PORT."};
inline constexpr TPxResourceString RSFTPPasvIPv4Only{
    "RSFTPPasvIPv4Only", "Network protocol not supported; PASV is for IPv4 connections."};
inline constexpr TPxResourceString RSFTPDataChannelFailed{"RSFTPDataChannelFailed",
                                                          "Can't open data connection: %s"};

/// Reads the parameter of PORT: six comma-separated numbers 0..255 (blanks around each allowed)
/// giving the address h1.h2.h3.h4 and the port p1 * 256 + p2. False for anything else.
bool ParsePortParams(std::string_view params, std::string& host, std::uint16_t& port);
/// Reads a 227 reply line: the text between '(' and ')' when both occur, else the text after its
/// last blank, must hold six comma-separated numbers 0..255 as in PORT.
bool ParsePasvReply(std::string_view line, std::string& host, std::uint16_t& port);
/// The comma form of an IPv4 address and port ("h1,h2,h3,h4,p1,p2"); empty for another text.
std::string CommaAddress(const std::string& host, std::uint16_t port);

}  // namespace PxMappedFTP

enum class TPxMappedFtpOutboundDcMode {
  fdcmClient,  ///< towards the server, what the client used
  fdcmPort,
  fdcmPasv,
};

class TPxMappedFtpContext;
class TPxMappedFTP;

/// One data transfer: the client-side and the server-side data connections (each a TCP client
/// that connects or a listener that accepts one connection from its expected peer), relayed
/// both ways. It owns both and frees itself when the transfer is over.
class TPxMappedFtpDataThread : public TPxThread {
 public:
  explicit TPxMappedFtpDataThread(TPxMappedFtpContext* context);
  ~TPxMappedFtpDataThread() override;

  /// The context that prepared the transfer (it may have gone by the time the thread runs).
  TPxMappedFtpContext* MappedFtpThread() const { return FContext; }
  /// The client-side data connection: a TPxTCPClient after PORT, a TPxSimpleServer after PASV.
  TPxTCPConnection* Connection() const { return FConnection.get(); }
  /// The server-side data connection: a TPxTCPClient after the proxy's PASV, a TPxSimpleServer
  /// after its PORT.
  TPxTCPConnection* OutboundClient() const { return FOutboundClient.get(); }
  TPxBytes& NetData() { return FNetData; }

  /// Stops the transfer: every connect, accept and relay of the thread ends.
  void Terminate() override;

 protected:
  void Run() override;

 private:
  friend class TPxMappedFtpContext;
  /// A TCP client aimed at host:port, or a listener bound to host (any port) that takes a
  /// connection from peer alone; returns the listener's address.
  void MakeClientSide(bool listen, const std::string& host, std::uint16_t port,
                      const std::string& peer, TPxIPVersion version);
  void MakeServerSide(bool listen, const std::string& host, std::uint16_t port,
                      const std::string& peer, TPxIPVersion version);
  static std::unique_ptr<TPxTCPConnection> MakeSide(bool listen, const std::string& host,
                                                    std::uint16_t port, const std::string& peer,
                                                    TPxIPVersion version);
  static void Open(TPxTCPConnection& side);
  static void Stop(TPxTCPConnection& side) noexcept;

  TPxMappedFtpContext* FContext;
  std::unique_ptr<TPxTCPConnection> FConnection;
  std::unique_ptr<TPxTCPConnection> FOutboundClient;
  TPxBytes FNetData;
};

/// A mapped FTP control connection.
class TPxMappedFtpContext : public TPxMappedPortContext {
 public:
  TPxMappedFtpContext(TPxTCPConnection* connection, TPxYarn* yarn,
                      TPxContextList* list = nullptr);
  ~TPxMappedFtpContext() override;

  const std::string& FtpCommand() const { return FFtpCommand; }
  void SetFtpCommand(std::string value) { FFtpCommand = std::move(value); }
  const std::string& FtpParams() const { return FFtpParams; }
  void SetFtpParams(std::string value) { FFtpParams = std::move(value); }
  /// FtpCommand, and a blank and FtpParams when they are not empty.
  std::string FtpCmdLine() const;
  /// The client-side data address.
  const std::string& Host() const { return FHost; }
  std::uint16_t Port() const { return FPort; }
  /// The server-side data address.
  const std::string& OutboundHost() const { return FOutboundHost; }
  std::uint16_t OutboundPort() const { return FOutboundPort; }
  /// The prepared data transfer, not yet started; nullptr when none.
  TPxMappedFtpDataThread* DataChannelThread() const { return FDataChannelThread.get(); }

 protected:
  bool HandlesData() const override { return true; }
  /// Waits on both control connections, hands the client's complete lines to
  /// HandleLocalClientData and the server's bytes on unchanged, until either side closes.
  void CheckForData(bool wait) override;
  /// Every complete line the client has sent: parsed, shown to OnExecute, then
  /// ProcessFtpCommand.
  void HandleLocalClientData() override;
  /// PORT and PASV (and the commands that would route data around the proxy) are answered
  /// here; any other line goes to the server, and a data command starts the prepared transfer.
  /// True when the line was answered here.
  virtual bool ProcessFtpCommand();
  /// Prepares the server side of the prepared transfer.
  virtual void ProcessOutboundDc(bool clientUsedPasv);
  /// Starts the prepared transfer for a data command.
  virtual void ProcessDataCommand();

 private:
  void ClientPort();
  void ClientPasv();
  void Answer(const std::string& line);
  TPxMappedFTP& FtpServer() const;

  std::string FFtpCommand;
  std::string FFtpParams;
  std::string FHost;
  std::uint16_t FPort = 0;
  std::string FOutboundHost;
  std::uint16_t FOutboundPort = 0;
  std::unique_ptr<TPxMappedFtpDataThread> FDataChannelThread;
};

class TPxMappedFTP : public TPxMappedPortTCP {
 public:
  TPxMappedFTP();
  ~TPxMappedFTP() override;

  TPxMappedFtpOutboundDcMode OutboundDcMode() const { return FOutboundDcMode; }
  void SetOutboundDcMode(TPxMappedFtpOutboundDcMode value) { FOutboundDcMode = value; }
  /// Data transfers running now.
  std::size_t DataTransfers() const { return FDataThreads.Count(); }

 protected:
  friend class TPxMappedFtpContext;
  /// Stops the control connections, then ends and joins every data transfer.
  void Shutdown() override;

 private:
  TPxMappedFtpOutboundDcMode FOutboundDcMode = TPxMappedFtpOutboundDcMode::fdcmClient;
  TPxThreadGroup FDataThreads;
};

}  // namespace Praxo
