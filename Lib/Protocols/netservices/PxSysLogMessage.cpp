/*
 * Builds and parses syslog messages made of a priority, a header with time stamp and host, and a
 * MSG part with process, PID and content. Received bytes become UTF-8 text in ReadFromBytes, then
 * Parse runs three readers that share one position, each starting where the one before stopped.
 * For sending, EncodeMessage joins the priority, GetHeader and the MSG text. The priority number,
 * facility and severity are kept in step by their setters.
 */
#include "Protocols/netservices/PxSysLogMessage.h"

#include "Protocols/support/PxGlobalProtocolsDates.h"
#include "Protocols/support/PxResourceStringsProtocols.h"
#include "core/PxUDPClient.h"
#include "rtl/PxConvert.h"
#include "rtl/PxFormat.h"
#include "rtl/PxResString.h"
#include "system/PxGlobal.h"
#include "system/PxStack.h"

namespace Praxo {

namespace RS = PxResourceStringsProtocols;

namespace PxSysLogMessage {

namespace {

// Indexed by the numeric facility code, so the order is fixed and the length must match
// FacilityCount.
const char* const FacilityTexts[] = {"kernel messages",
                                     "user-level messages",
                                     "mail system",
                                     "system daemons",
                                     "security/authorization messages (1)",
                                     "messages generated internally by syslogd",
                                     "line printer subsystem",
                                     "network news subsystem",
                                     "UUCP subsystem",
                                     "clock daemon (1)",
                                     "security/authorization messages (2)",
                                     "FTP daemon",
                                     "NTP subsystem",
                                     "log audit",
                                     "log alert",
                                     "clock daemon (2)",
                                     "local use 0  (local0)",
                                     "local use 1  (local1)",
                                     "local use 2  (local2)",
                                     "local use 3  (local3)",
                                     "local use 4  (local4)",
                                     "local use 5  (local5)",
                                     "local use 6  (local6)",
                                     "local use 7  (local7)"};

const char* const SeverityTexts[] = {"Emergency: system is unusable",
                                     "Alert: action must be taken immediately",
                                     "Critical: critical conditions",
                                     "Error: error conditions",
                                     "Warning: warning conditions",
                                     "Notice: normal but significant condition",
                                     "Informational: informational messages",
                                     "Debug: debug-level messages"};

// The range checks before each table access and cast rely on these counts; 24 * 8 = 192 is also
// the limit in SetPri.
constexpr int FacilityCount = 24;
constexpr int SeverityCount = 8;

}  // namespace

int logFacilityToNo(TPxSyslogFacility facility) {
  return static_cast<int>(facility);
}

TPxSyslogFacility NoToFacility(int code) {
  // A code outside 0 to 23 is mapped to the last facility instead of raising an error.
  if (code < 0 || code >= FacilityCount) return TPxSyslogFacility::sfLocalUseSeven;
  return static_cast<TPxSyslogFacility>(code);
}

int logSeverityToNo(TPxSyslogSeverity severity) {
  return static_cast<int>(severity);
}

TPxSyslogSeverity NoToSeverity(int code) {
  if (code < 0 || code >= SeverityCount) return TPxSyslogSeverity::slDebug;
  return static_cast<TPxSyslogSeverity>(code);
}

std::string FacilityToString(TPxSyslogFacility facility) {
  int code = logFacilityToNo(facility);
  if (code < 0 || code >= FacilityCount) return "Unknown or illegale facility code";
  return FacilityTexts[code];
}

std::string SeverityToString(TPxSyslogSeverity severity) {
  int code = logSeverityToNo(severity);
  if (code < 0 || code >= SeverityCount) return "Unknown or illegale security code";
  return SeverityTexts[code];
}

}  // namespace PxSysLogMessage

namespace {

// Bytes of a multi-byte UTF-8 character fall outside these ranges, so a non-ASCII letter ends a
// tag.
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The length of the leading run of ASCII letters and digits, at most 32.
std::size_t TagLength(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && n < 32 && IsAsciiAlnum(text[n])) ++n;
  return n;
}

// The first count characters (code points) of the text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
  std::size_t pos = 0;
  // DecodeUTF8 moves pos past a whole character, so the cut never splits a multi-byte sequence. A
  // text with fewer than count characters is returned whole.
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) DecodeUTF8(text, pos);
  return text.substr(0, pos);
}

}  // namespace

// TPxSysLogMsgPart

void TPxSysLogMsgPart::SetProcess(std::string_view value) {
  // Anything from the first character that is not a letter or digit is dropped: "my-app" is stored
  // as "my".
  FProcess = value.substr(0, TagLength(value));
}

void TPxSysLogMsgPart::SetPID(int value) {
  FPID = value;
  // -1 stands for no PID, so setting it also takes the brackets out of GetText.
  FPIDAvailable = value != -1;
}

std::string TPxSysLogMsgPart::GetText() const {
  std::string text = FProcess;
  if (FPIDAvailable) text += PraxoFormat("[%d]", {FPID});
  // The separator is written even without a process. Content "hello world" becomes ": hello
  // world", which SetText reads back as content alone; without the colon it would take "hello" for
  // the process.
  text += ": ";
  text += FContent;
  // With process, PID and content all absent only the separator is left, and the result is empty.
  return text == ": " ? std::string() : text;
}

// Takes the text apart from the left. "su[42]: ok" gives process "su", PID 42 and content "ok";
// "hello world" gives process "hello" and content "world".
void TPxSysLogMsgPart::SetText(std::string_view text) {
  FProcess.clear();
  FContent.clear();
  FPID = -1;
  FPIDAvailable = false;
  std::size_t tag = TagLength(text);
  FProcess = text.substr(0, tag);
  std::string_view rest = text.substr(tag);
  if (!rest.empty() && rest[0] == '[') {
    std::size_t close = rest.find(']');
    // Without a closing bracket nothing is removed, and the "[" stays at the start of the content.
    if (close != std::string_view::npos) {
      SetPID(StrToIntDef(rest.substr(1, close - 1), -1));
      rest.remove_prefix(close + 1);
    }
  }
  // At most one separator is removed, the two-character form tested first, so further leading
  // blanks belong to the content.
  if (rest.substr(0, 2) == ": ") {
    rest.remove_prefix(2);
  } else if (!rest.empty() && (rest[0] == ':' || rest[0] == ' ')) {
    rest.remove_prefix(1);
  }
  FContent = rest;
}

void TPxSysLogMsgPart::Assign(const TPersistent& source) {
  if (const auto* part = dynamic_cast<const TPxSysLogMsgPart*>(&source)) {
    // The copy goes through the text form. GetText returns its own string before SetText clears
    // the fields, so assigning a part to itself keeps its values.
    SetText(part->GetText());
    return;
  }
  TPersistent::Assign(source);
}

// TPxSysLogMessage

TPxSysLogMessage::TPxSysLogMessage() : FHostname(GStack.HostName()) {}

TPxSysLogMessage::~TPxSysLogMessage() = default;

void TPxSysLogMessage::SetPri(int value) {
  if (value == FPri) return;
  // The check comes before the fields change, so a rejected value leaves the message as it was.
  if (value < 0 || value >= 192)
    throw EInvalidSyslogMessage(
        PraxoFormat(LoadResString(RS::RSInvalidSyslogPRINumber), {IntToStr(value)}));
  FPri = static_cast<TPxSyslogPRI>(value);
  // The priority is facility * 8 + severity: 165 gives facility 20 (165 / 8) and severity 5 (165 %
  // 8).
  FFacility = PxSysLogMessage::NoToFacility(value / 8);
  FSeverity = PxSysLogMessage::NoToSeverity(value % 8);
}

void TPxSysLogMessage::SetFacility(TPxSyslogFacility value) {
  if (value == FFacility) return;
  FFacility = value;
  // SetPri derives both parts again from the sum. Facility 16 with severity 3 gives 131, which
  // splits back into 16 and 3.
  SetPri(PxSysLogMessage::logFacilityToNo(FFacility) * 8 +
         PxSysLogMessage::logSeverityToNo(FSeverity));
}

void TPxSysLogMessage::SetSeverity(TPxSyslogSeverity value) {
  if (value == FSeverity) return;
  FSeverity = value;
  SetPri(PxSysLogMessage::logFacilityToNo(FFacility) * 8 +
         PxSysLogMessage::logSeverityToNo(FSeverity));
}

void TPxSysLogMessage::SetHostname(std::string value) {
  if (value == FHostname) return;
  // ReadHeader ends the host name at the first space, so a space inside it would push the
  // remainder into the MSG part on reading.
  if (value.find(' ') != std::string::npos)
    throw EInvalidSyslogMessage(PraxoFormat(LoadResString(RS::RSInvalidHostName), {value}));
  FHostname = std::move(value);
}

void TPxSysLogMessage::SetRawMessage(std::string value) {
  FRawMessage = std::move(value);
  // The readers work on FRawMessage, so it must be stored first. Parsing replaces the priority,
  // time stamp, host name and MSG part.
  Parse();
}

namespace {

// Datagram text as senders write it: UTF-8, or the 8-bit text of RFC 3164 senders (this
// library's among them). Well-formed UTF-8 sequences are read as such and every other byte as
// its Latin-1 character, so that neither form loses a character.
std::string DatagramText(const std::uint8_t* data, std::size_t size) {
  // For the bytes 63 61 66 E9 the valid prefix is 3 long and is copied; E9 is then appended as
  // U+00E9, two bytes in UTF-8. Each pass consumes at least one byte, so the loop ends.
  std::string text;
  text.reserve(size);
  std::size_t at = 0;
  while (at < size) {
    std::size_t valid = ValidUTF8PrefixLength(data + at, size - at);
    text.append(reinterpret_cast<const char*>(data + at), valid);
    at += valid;
    if (at < size) AppendUTF8(text, data[at++]);
  }
  return text;
}

}  // namespace

void TPxSysLogMessage::ReadFromBytes(const TPxBytes& bytes, std::string_view peer) {
  // The peer must be set before parsing, because ReadHeader uses it as the host name when the text
  // carries none.
  FPeer = peer;
  // The limit applies to the received bytes; the decoded text can be longer, since a Latin-1 byte
  // grows to two.
  std::size_t count = std::min(bytes.size(), PxSysLogMessage::MaxMessageLength);
  SetRawMessage(DatagramText(bytes.data(), count));
}

void TPxSysLogMessage::Parse() {
  // For "<13>Mar  5 07:08:09 box cron: done" the position goes from 0 to 4 after the priority and
  // to 24 after the header, leaving "cron: done" for the MSG part.
  std::size_t pos = 0;
  ReadPRI(pos);
  ReadHeader(pos);
  ReadMSG(pos);
}

void TPxSysLogMessage::ReadPRI(std::size_t& pos) {
  const std::string& raw = FRawMessage;
  // Reading runs on a copy, so pos stays put unless the whole "<number>" is valid.
  std::size_t at = pos;
  int value = -1;
  if (at < raw.size() && raw[at] == '<') {
    ++at;
    int number = 0;
    std::size_t digits = 0;
    // Four digits at most keep number below 10000, so it cannot overflow; a fifth digit stands
    // where ">" is required and makes the PRI invalid.
    while (at < raw.size() && digits < 4 && raw[at] >= '0' && raw[at] <= '9') {
      number = number * 10 + (raw[at] - '0');
      ++digits;
      ++at;
    }
    if (digits > 0 && at < raw.size() && raw[at] == '>' && number <= 191) {
      value = number;
      ++at;
    }
  }
  if (value < 0) {
    SetPri(13);  // a missing or wrong PRI: the whole text is read as what follows it
    return;
  }
  SetPri(value);
  pos = at;
}

void TPxSysLogMessage::ReadHeader(std::size_t& pos) {
  const std::string& raw = FRawMessage;
  try {
    // A remainder shorter than 16 characters gives a shorter piece, which DecodeTimeStamp rejects.
    // pos has not moved then, so ReadMSG gets the whole remainder.
    FTimeStamp = DecodeTimeStamp(std::string_view(raw).substr(pos, 16));
  } catch (const EInvalidSyslogMessage&) {
    // No header: the time of receipt, and the sender as the host.
    FTimeStamp = Now();
    FHostname = FPeer;
    return;
  }
  std::size_t start = pos + 16;
  // The host name ends at the next space, or with the text (a host name never holds a space,
  // not even a final one).
  std::size_t space = raw.find(' ', start);
  std::size_t end = space == std::string::npos ? raw.size() : space;
  std::string candidate = raw.substr(start, end - start);
  if (candidate.find(':') != std::string::npos) {
    // A process tag, not a host name.
    FHostname = FPeer;
    // Only the time stamp is consumed, so that a tag such as "su:" is still there for ReadMSG to
    // split.
    pos = start;
    return;
  }
  CheckASCIIRange(candidate);
  FHostname = std::move(candidate);
  pos = space == std::string::npos ? raw.size() : space + 1;
}

void TPxSysLogMessage::ReadMSG(std::size_t& pos) {
  // FMessage keeps the MSG part unsplit, while FMsg holds it as process, PID and content. At the
  // end of the text both are empty.
  FMessage = pos < FRawMessage.size() ? FRawMessage.substr(pos) : std::string();
  FMsg.SetText(FMessage);
  pos = FRawMessage.size();
}

std::string TPxSysLogMessage::GetHeader() {
  int year, month, day, hour, min, sec, msec;
  int currentYear, currentMonth, currentDay;
  TDateTime now = Now();
  DecodeDate(now, currentYear, currentMonth, currentDay);
  DecodeDateTime(FTimeStamp, year, month, day, hour, min, sec, msec);
  // The header carries no year and DecodeTimeStamp assumes the current one, so a time stamp from
  // another year is replaced by now, in the message itself too.
  if (year != currentYear) {
    FTimeStamp = now;
    DecodeDateTime(FTimeStamp, year, month, day, hour, min, sec, msec);
  }
  // A one-digit day is padded with a blank (5 becomes " 5"), which keeps the fixed positions
  // DecodeTimeStamp checks.
  std::string dayText = day < 10 ? " " + IntToStr(day) : IntToStr(day);
  return PraxoFormat("%s %s %.2d:%.2d:%.2d %s",
                     {ShortMonthNames[month - 1], dayText, hour, min, sec, FHostname});
}

std::string TPxSysLogMessage::EncodeMessage() {
  std::string header = GetHeader();
  std::string text = PraxoFormat("<%d>%s %s", {static_cast<int>(FPri), header, FMsg.GetText()});
  // The cut is at the end, so an overlong message loses content before its priority or header. It
  // counts characters, as the senders then convert the text to an 8-bit encoding.
  return FirstCharacters(text, PxSysLogMessage::MaxMessageLength);
}

void TPxSysLogMessage::CheckASCIIRange(std::string& text) {
  bool ascii = true;
  // Where char is signed, bytes from 128 up are negative and would pass the comparison without the
  // cast.
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 128;
  if (ascii) return;
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = DecodeUTF8(text, pos);
    // The replacement is per character, not per byte: "Zürich" becomes "Z?rich", although the
    // second letter takes two bytes.
    out.push_back(cp > 127 ? '?' : static_cast<char>(cp));
  }
  text = std::move(out);
}

void TPxSysLogMessage::SendToHost(std::string_view destination) {
  // The client is created on the first send and kept for later ones. Unlike TPxSysLog's default,
  // this path does not set the time stamp to now beforehand.
  if (!FUDPClient) FUDPClient = std::make_unique<TPxUDPClient>();
  FUDPClient->SendBuffer(std::string(destination), PxSysLogMessage::SyslogPort,
                         PraxoTextEncoding_8Bit()->GetBytes(EncodeMessage()));
}

void TPxSysLogMessage::Assign(const TPersistent& source) {
  if (const auto* message = dynamic_cast<const TPxSysLogMessage*>(&source)) {
    // Brings the facility and severity along, since SetPri derives both.
    SetPri(message->Pri());
    SetHostname(message->Hostname());
    FMsg.Assign(message->Msg());
    FTimeStamp = message->TimeStamp();
    return;
  }
  TPxBaseComponent::Assign(source);
}

TDateTime TPxSysLogMessage::DecodeTimeStamp(std::string_view text) {
  std::string stamp(text);
  // A whole multi-byte character shrinks to one "?", so a stamp containing one is shorter than 16
  // and fails the length check.
  CheckASCIIRange(stamp);
  auto invalid = [&stamp] {
    return EInvalidSyslogMessage(
        PraxoFormat(LoadResString(RS::RSInvalidSyslogTimeStamp), {stamp}));
  };
  // "Mmm dd hh:nn:ss " with a blank at the 16th place.
  if (stamp.size() != 16 || stamp[3] != ' ' || stamp[6] != ' ' || stamp[9] != ':' ||
      stamp[12] != ':' || stamp[15] != ' ')
    throw invalid();
  int month = PxGlobalProtocols::StrToMonth(std::string_view(stamp).substr(0, 3));
  auto number = [&stamp](std::size_t at) {
    // A field that is not a number reads as 0, which the day check below rejects.
    return StrToIntDef(std::string_view(stamp).substr(at, 2), 0);
  };
  int day = number(4), hour = number(7), minute = number(10), second = number(13);
  // The lower bounds matter because two characters such as "-5" can read as a negative number.
  if (month < 1 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || hour < 0 ||
      minute < 0 || second < 0)
    throw invalid();
  int year, currentMonth, currentDay;
  // The stamp names no year, so the current one is used; "Feb 29" is therefore rejected outside a
  // leap year.
  DecodeDate(Now(), year, currentMonth, currentDay);
  TDateTime date, time;
  if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, 0, time))
    throw invalid();  // a day the month does not have this year
  // The date counts whole days and the time is a fraction of one, so 06:00 adds 0.25.
  return date + time;
}

}  // namespace Praxo
