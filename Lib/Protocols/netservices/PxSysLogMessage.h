// One BSD syslog message (RFC 3164): its PRI (facility and severity), its header (time stamp
// and host name) and its MSG part (process tag, optional process identifier, content); written
// as datagram text and parsed from a received one, tolerating malformed input.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/PxClasses.h"
#include "rtl/PxDateTime.h"
#include "system/PxComponent.h"
#include "system/PxException.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

class TPxUDPClient;

enum class TPxSyslogFacility {
  sfKernel,
  sfUserLevel,
  sfMailSystem,
  sfSystemDaemon,
  sfSecurityOne,
  sfSysLogInternal,
  sfLPR,
  sfNNTP,
  sfUUCP,
  sfClockDaemonOne,
  sfSecurityTwo,
  sfFTPDaemon,
  sfNTP,
  sfLogAudit,
  sfLogAlert,
  sfClockDaemonTwo,
  sfLocalUseZero,
  sfLocalUseOne,
  sfLocalUseTwo,
  sfLocalUseThree,
  sfLocalUseFour,
  sfLocalUseFive,
  sfLocalUseSix,
  sfLocalUseSeven
};

enum class TPxSyslogSeverity {
  slEmergency,
  slAlert,
  slCritical,
  slError,
  slWarning,
  slNotice,
  slInformational,
  slDebug
};

/// A PRI value, 0 to 191 (facility code times 8 plus severity code).
using TPxSyslogPRI = std::uint8_t;

PX_DECLARE_EXCEPTION(EInvalidSyslogMessage, EPxException);

namespace PxSysLogMessage {

inline constexpr std::uint16_t SyslogPort = 514;
/// The longest message written or read (RFC 3164, 4.1).
inline constexpr std::size_t MaxMessageLength = 1024;

/// Codes and enumeration values; a code out of range gives the last value.
int logFacilityToNo(TPxSyslogFacility facility);
TPxSyslogFacility NoToFacility(int code);
int logSeverityToNo(TPxSyslogSeverity severity);
TPxSyslogSeverity NoToSeverity(int code);
/// The descriptions ("kernel messages" ... "local use 7  (local7)"; "Emergency: system is
/// unusable" ...).
std::string FacilityToString(TPxSyslogFacility facility);
std::string SeverityToString(TPxSyslogSeverity severity);

}  // namespace PxSysLogMessage

/// The MSG part: "process[pid]: content".
class TPxSysLogMsgPart : public TPersistent {
 public:
  TPxSysLogMsgPart() = default;

  bool PIDAvailable() const { return FPIDAvailable; }
  void SetPIDAvailable(bool value) { FPIDAvailable = value; }
  const std::string& Process() const { return FProcess; }
  /// Keeps the leading run of letters and digits, at most 32 characters.
  void SetProcess(std::string_view value);
  int PID() const { return FPID; }
  /// -1 means no process identifier.
  void SetPID(int value);
  const std::string& Content() const { return FContent; }
  void SetContent(std::string value) { FContent = std::move(value); }

  /// Process, "[pid]" when there is one, ": " and the content; empty for an empty part.
  std::string GetText() const;
  /// Splits the text into process, process identifier and content.
  void SetText(std::string_view text);
  std::string Text() const { return GetText(); }

  void Assign(const TPersistent& source) override;

 private:
  bool FPIDAvailable = false;
  std::string FProcess;
  int FPID = -1;
  std::string FContent;
};

class TPxSysLogMessage : public TPxBaseComponent {
 public:
  TPxSysLogMessage();
  ~TPxSysLogMessage() override;

  TPxSyslogPRI Pri() const { return FPri; }
  /// 192 or more raises EInvalidSyslogMessage; sets Facility and Severity.
  void SetPri(int value);
  TPxSyslogFacility Facility() const { return FFacility; }
  void SetFacility(TPxSyslogFacility value);
  TPxSyslogSeverity Severity() const { return FSeverity; }
  void SetSeverity(TPxSyslogSeverity value);
  const std::string& Hostname() const { return FHostname; }
  /// A name holding a space raises EInvalidSyslogMessage.
  void SetHostname(std::string value);
  TPxSysLogMsgPart& Msg() { return FMsg; }
  const TPxSysLogMsgPart& Msg() const { return FMsg; }
  void SetMsg(const TPxSysLogMsgPart& value) { FMsg.Assign(value); }
  /// The MSG text as received.
  const std::string& Message() const { return FMessage; }
  TDateTime TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(TDateTime value) { FTimeStamp = value; }
  const std::string& RawMessage() const { return FRawMessage; }
  /// Stores the text and parses it.
  void SetRawMessage(std::string value);
  const std::string& Peer() const { return FPeer; }
  void SetPeer(std::string value) { FPeer = std::move(value); }

  /// A received datagram from peer: at most its first 1024 bytes become RawMessage (and so are
  /// parsed), read as UTF-8 where they are well-formed UTF-8 and each other byte as its Latin-1
  /// character (the 8-bit text RFC 3164 senders, this library's among them, write).
  void ReadFromBytes(const TPxBytes& bytes, std::string_view peer);
  /// PRI, header and MSG of RawMessage; never fails (a bad PRI gives 13, a bad header the time
  /// of now and the peer as host name).
  void Parse();
  /// "Mmm dd hh:nn:ss hostname"; a time stamp of another year than the current one becomes now.
  std::string GetHeader();
  /// "<pri>header msg", cut to 1024 characters.
  std::string EncodeMessage();
  /// Every character above 127 becomes "?".
  static void CheckASCIIRange(std::string& text);
  /// Sends EncodeMessage as one datagram to the destination's port 514.
  void SendToHost(std::string_view destination);
  /// Pri, Hostname, Msg and TimeStamp of another message.
  void Assign(const TPersistent& source) override;
  /// "Mmm dd hh:nn:ss " (16 characters) as a local date-time of the current year; raises
  /// EInvalidSyslogMessage for anything else.
  TDateTime DecodeTimeStamp(std::string_view text);

 private:
  /// Each reads from pos (0-based) and moves it past what it took.
  void ReadPRI(std::size_t& pos);
  void ReadHeader(std::size_t& pos);
  void ReadMSG(std::size_t& pos);

  TPxSysLogMsgPart FMsg;
  TPxSyslogFacility FFacility = TPxSyslogFacility::sfUserLevel;
  TPxSyslogSeverity FSeverity = TPxSyslogSeverity::slNotice;
  std::string FHostname;
  std::string FMessage;
  TDateTime FTimeStamp = 0;
  std::string FRawMessage;
  std::string FPeer;
  TPxSyslogPRI FPri = 13;
  std::unique_ptr<TPxUDPClient> FUDPClient;
};

}  // namespace Praxo
