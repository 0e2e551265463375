// The Telnet client (RFC 854): a reader thread takes what the server sends, answers the option
// negotiation and hands the data to OnDataAvailable; the application sends keystrokes with
// SendCh and SendString.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/PxTCPClient.h"
#include "core/PxThread.h"
#include "rtl/PxResString.h"
#include "system/PxException.h"

namespace Praxo {

namespace PxTelnet {

inline constexpr std::uint16_t TelnetPort = 23;

// Telnet commands and options (RFC 854, 857, 885, 1091).
inline constexpr std::uint8_t TNC_IAC = 255;
inline constexpr std::uint8_t TNC_DONT = 254;
inline constexpr std::uint8_t TNC_DO = 253;
inline constexpr std::uint8_t TNC_WONT = 252;
inline constexpr std::uint8_t TNC_WILL = 251;
inline constexpr std::uint8_t TNC_SB = 250;
inline constexpr std::uint8_t TNC_SE = 240;
inline constexpr std::uint8_t TNC_EOR = 239;
inline constexpr std::uint8_t TNO_ECHO = 1;
inline constexpr std::uint8_t TNO_TERMTYPE = 24;
inline constexpr std::uint8_t TNO_EOR = 25;
inline constexpr std::uint8_t TNS_IS = 0;
inline constexpr std::uint8_t TNS_SEND = 1;

/// The most a sub-negotiation holds; the rest of a longer one is dropped up to IAC SE.
inline constexpr std::size_t MaxSubNegotiation = 4096;

inline constexpr TPxResourceString RSTELNETCLIENTONDATAAVAILABLEISNIL{
    "RSTELNETCLIENTONDATAAVAILABLEISNIL", "OnDataAvailable event is nil."};

/// The bytes with every 255 doubled, as Telnet data goes on the wire.
TPxBytes EscapeIAC(const TPxBytes& bytes);

/// What the server sends, taken apart: data, option requests, sub-negotiations and other
/// commands. Its state lasts from one Feed to the next, so a command split across reads is read
/// whole. Every buffer it keeps is bounded (data by what one Feed gives, a sub-negotiation by
/// MaxSubNegotiation).
class TPxTelnetReader {
 public:
  struct THandler {
    virtual ~THandler() = default;
    /// A run of data bytes ends (at IAC EOR, before IAC SB, at the end of a Feed).
    virtual void Data(TPxBytes& data) = 0;
    /// WILL, WONT, DO or DONT with its option.
    virtual void Option(std::uint8_t verb, std::uint8_t option) = 0;
    virtual void SubNegotiation(std::uint8_t option, const TPxBytes& data) = 0;
    /// An IAC was seen (the peer speaks Telnet): once per Feed that holds one, at its first.
    virtual void TelnetSeen() = 0;
  };

  void Feed(const std::uint8_t* bytes, std::size_t count, THandler& handler);
  void Reset();

 private:
  enum class TState { Data, Iac, Verb, SbOption, Sb, SbIac, SbNextOption };
  TState FState = TState::Data;
  std::uint8_t FVerb = 0;
  std::uint8_t FOption = 0;
  TPxBytes FData;
  TPxBytes FSub;
};

}  // namespace PxTelnet

enum class TPxTelnetCommand { tncNoLocalEcho, tncLocalEcho, tncEcho };

class TPxTelnet;

using TPxTelnetDataAvailEvent = std::function<void(TPxTelnet* sender, const TPxBytes& buffer)>;
using TPxTelnetCommandEvent = std::function<void(TPxTelnet* sender, TPxTelnetCommand status)>;

PX_DECLARE_EXCEPTION(EPxTelnetError, EPxException);
PX_DECLARE_EXCEPTION(EPxTelnetClientConnectError, EPxTelnetError);
PX_DECLARE_EXCEPTION(EPxTelnetServerOnDataAvailableIsNil, EPxTelnetError);

/// The reader of a Telnet client: waits for what the server sends and has the client read it.
class TPxTelnetReadThread : public TPxThread {
 public:
  explicit TPxTelnetReadThread(TPxTelnet* client);
  ~TPxTelnetReadThread() override;
  TPxTelnet* Client() const { return FClient; }
  /// Also wakes the wait for data.
  void Terminate() override;

 protected:
  void Run() override;
  /// Every exception ends the reader (a closed connection among them); it stays as
  /// FatalException.
  bool HandleRunException(const std::exception& error) override;

 private:
  TPxTelnet* FClient;
};

class TPxTelnet : public TPxTCPClientCustom, private PxTelnet::TPxTelnetReader::THandler {
 public:
  TPxTelnet();
  ~TPxTelnet() override;

  /// The terminal type reported when the server asks ("dumb" by default; empty: "UNKNOWN").
  const std::string& Terminal() const { return FTerminal; }
  void SetTerminal(std::string value) { FTerminal = std::move(value); }
  /// False: the events run through the synchronizer ("on the main thread"); true: on the reader.
  bool ThreadedEvent() const { return FThreadedEvent; }
  void SetThreadedEvent(bool value) { FThreadedEvent = value; }
  /// The reader of the open connection (nullptr when none).
  TPxTelnetReadThread* TelnetThread() const;
  /// Whether the server has sent any Telnet command since the connection opened.
  bool IamTelnet() const { return fIamTelnet; }

  /// Connects and starts the reader.
  void Connect() override;
  using TPxTCPClientCustom::Connect;

  /// Sends one byte as the terminal gives it: a CR goes as CR LF until the server has sent a
  /// Telnet command, a 255 as IAC IAC. Nothing when not connected.
  void SendCh(char ch);
  /// Sends the text's bytes with the rules of SendCh in one write; a failing write raises.
  void SendString(std::string_view text);
  void SendNegotiationResp(std::uint8_t verb, std::uint8_t option);
  void SendSubNegotiationResp(std::uint8_t option, const TPxBytes& data);

  TPxTelnetDataAvailEvent OnDataAvailable;
  TPxTelnetCommandEvent OnTelnetCommand;

 protected:
  friend class TPxTelnetReadThread;
  void DisconnectImpl(bool notifyPeer) override;
  /// Takes everything buffered through the reader: answers, events, data.
  virtual void Negotiate();
  virtual void DoOnDataAvailable(const TPxBytes& buffer);
  virtual void DoTelnetCommand(TPxTelnetCommand status);
  virtual void Handle_SB(std::uint8_t option, const TPxBytes& data);

 private:
  void Data(TPxBytes& data) override;
  void Option(std::uint8_t verb, std::uint8_t option) override;
  void SubNegotiation(std::uint8_t option, const TPxBytes& data) override;
  void TelnetSeen() override { fIamTelnet = true; }
  TPxBytes WireForm(std::string_view text) const;
  void FreeFinishedThread();

  std::string FTerminal = "dumb";
  bool FThreadedEvent = false;
  std::atomic<bool> fIamTelnet{false};
  /// Guards the two thread slots: the reader moves itself aside when it disconnects.
  mutable std::mutex FThreadLock;
  std::unique_ptr<TPxTelnetReadThread> FTelnetThread;
  /// A reader that ended the connection itself waits here to be joined by the next Connect or
  /// the destructor (a thread cannot join itself).
  std::unique_ptr<TPxTelnetReadThread> FFinishedThread;
  PxTelnet::TPxTelnetReader FReader;
  /// What the reader takes from the input buffer, kept from read to read.
  TPxBytes FIncoming;
  /// The last answer sent for an option, per side (0: none yet): a request for the state
  /// already in force is not answered again (RFC 854), so two peers never loop.
  std::array<std::uint8_t, 256> FLastRemoteAnswer{};
  std::array<std::uint8_t, 256> FLastLocalAnswer{};
};

}  // namespace Praxo
