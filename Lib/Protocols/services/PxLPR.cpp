/*
 * Speaks the printer protocol as a strict alternation: a command or file goes out, then CheckReply
 * waits for one acknowledgement byte before the next step. Printing, starting and removing jobs
 * catch a failure, disconnect and report it through the status event, whereas GetQueueState lets
 * it reach the caller. InternalPrint must advance the job number and set the host name before
 * GetControlData runs, because both build the same file names from them.
 */
#include "Protocols/services/PxLPR.h"

#include <cerrno>

#include "Protocols/netservices/PxQueryConnection.h"
#include "Protocols/support/PxGlobalProtocolsText.h"
#include "core/PxIOHandler.h"
#include "core/PxIOHandlerSocket.h"
#include "core/PxSocketHandle.h"
#include "rtl/PxFormat.h"
#include "rtl/PxStreams.h"
#include "system/PxStack.h"
#include "system/PxStream.h"
#include "system/PxTextEncoding.h"

namespace Praxo {

namespace {

// The letters are indexed by the enum's value, so both lists must keep the same order and length:
// ffFormattedText is 2 and gives 'f', ffControlCharText is 4 and gives 'l'.
constexpr char LetterOf(TPxLPRFileFormat format) {
  constexpr char letters[] = {'c', 'd', 'f', 'g', 'l', 'n', 'o', 'p', 'r', 't', 'v'};
  return letters[static_cast<int>(format)];
}

// Blanks may pass, since such a value can fill the rest of its line. A line break would end the
// line early and turn the remainder into a line of its own.
void CheckValue(std::string_view value) {
  if (PxGlobalProtocols::HasLineBreakOrNul(value))
    throw EPxLPRInvalidValue(
        PraxoFormat(LoadResString(PxResourceStringsLPR::RSLPRInvalidValue), {value}));
}

}  // namespace

// ---- the control file

TPxLPRControlFile::TPxLPRControlFile() {
  // Only a starting value: InternalPrint sets the host name anew for each job.
  FHostName = GStack.HostName();
  if (FHostName.empty()) FHostName = "Unknown";
}

// A source of another type is left to the base class. The host name is not copied because it
// belongs to the machine that sends.
void TPxLPRControlFile::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TPxLPRControlFile*>(&source);
  if (!other) {
    TPersistent::Assign(source);
    return;
  }
  FUserName = other->FUserName;
  FJobName = other->FJobName;
  FBannerClass = other->FBannerClass;
  FBannerPage = other->FBannerPage;
  FMailWhenPrinted = other->FMailWhenPrinted;
  FIndentCount = other->FIndentCount;
  FOutputWidth = other->FOutputWidth;
  FFileFormat = other->FFileFormat;
  FTroffRomanFont = other->FTroffRomanFont;
  FTroffItalicFont = other->FTroffItalicFont;
  FTroffBoldFont = other->FTroffBoldFont;
  FTroffSpecialFont = other->FTroffSpecialFont;
}

// ---- the client

TPxLPR::TPxLPR() : FControlFile(std::make_unique<TPxLPRControlFile>()) {
  FPort = 515;
  // RFC 1179 has clients connect from local ports 721 to 731, which gives Connect eleven ports to
  // try.
  FBoundPortMin = 721;
  FBoundPortMax = 731;
}

TPxLPR::~TPxLPR() = default;

std::string TPxLPR::JobId() const { return PraxoFormat("%.3d", {FJobNumber}); }

// InternalPrint advances the number before using it, so "041" makes the next job 042. A value of
// 999 or more is ignored without an error.
void TPxLPR::SetJobId(std::string_view value) {
  const int number = PraxoStrToInt(value);
  if (number < 999) FJobNumber = number;
}

void TPxLPR::Connect() {
  const std::uint16_t bottom = FBoundPortMin, top = FBoundPortMax;
  // Connect borrows FBoundPort for each attempt; the caller's value is put back on every way out,
  // whether by return or by exception.
  const std::uint16_t fixed = FBoundPort;
  // The counter is an int so that it can fall below a bottom of 0; a 16-bit unsigned one would
  // wrap to 65535 and never end the loop.
  for (int port = top; port >= bottom && bottom <= top; --port) {
    FBoundPort = static_cast<std::uint16_t>(port);
    try {
      TPxTCPClientCustom::Connect();
      FBoundPort = fixed;
      // Each step ends in a small write (a NUL after a file) that the server acknowledges with a
      // byte: under Nagle's rule it would wait for the server's delayed ACK first.
      if (TPxIOHandlerSocket* socket = Socket())
        if (TPxSocketHandle* binding = socket->Binding()) binding->SetNoDelay(true);
      return;
    } catch (const EPxCouldNotBindSocket&) {
      // Clears the failed attempt before the next port is tried.
      Disconnect(false);
    } catch (const EPxSocketError& error) {
      // In use at bind, or the same four ports of an earlier connection still in TIME_WAIT.
      if (error.LastError() != EADDRINUSE && error.LastError() != EADDRNOTAVAIL) {
        FBoundPort = fixed;
        throw;
      }
      Disconnect(false);
    } catch (...) {
      FBoundPort = fixed;
      throw;
    }
  }
  // Reached when every port was taken, or at once when the range is empty because bottom is above
  // top.
  FBoundPort = fixed;
  throw EPxCanNotBindPortInRange(PraxoFormat(
      LoadResString(PxResourceStringsLPR::RSLPRUnavailable), {int(bottom), int(top)}));
}

void TPxLPR::DoOnLPRStatus(TPxLPRStatus status, const std::string& text) {
  if (OnLPRStatus) OnLPRStatus(this, status, text);
}

// Zero accepts the step. Any other byte is put into the exception's text together with the job
// number.
void TPxLPR::CheckReply() {
  const std::uint8_t reply = IOHandler()->ReadByte();
  if (reply != 0)
    throw EPxLPRErrorException(
        PraxoFormat(LoadResString(PxResourceStringsLPR::RSLPRError), {int(reply), JobId()}));
}

// A blank separates the queue from its operands, so "pr 1" would be read as queue "pr" with
// operand "1".
void TPxLPR::CheckQueue() const {
  if (FQueue.find(' ') != std::string::npos || PxGlobalProtocols::HasLineBreakOrNul(FQueue))
    throw EPxLPRInvalidValue(LoadResString(PxResourceStringsLPR::RSLPRInvalidQueue));
}

void TPxLPR::SendLine(const std::string& line) { IOHandler()->Write(line + "\n"); }

std::string TPxLPR::GetControlData() {
  const TPxLPRControlFile& cf = *FControlFile;
  const std::string num = JobId();
  // Job 7 on host "box" gives "dfA007box" and "cfA007box". These must equal the names
  // InternalPrint announces, or the server cannot match the control file to the data.
  const std::string dataFile = "dfA" + num + cf.HostName();
  const std::string controlFile = "cfA" + num + cf.HostName();
  std::string text;
  auto line = [&text](char letter, std::string_view value) {
    text += letter;
    text += value;
    text += '\n';
  };
  line('H', cf.HostName());
  line('P', cf.UserName());
  // Without a job name the control file's name stands in, so the line is never empty.
  line('J', cf.JobName().empty() ? controlFile : cf.JobName());
  if (cf.MailWhenPrinted()) line('M', cf.UserName());
  // The format line tells the server to print the data file, and the U line to delete it
  // afterwards.
  line(LetterOf(cf.FileFormat()), dataFile);
  line('U', dataFile);
  line('N', controlFile);
  // Indent and width are written for formatted text only; zero or less leaves the line out.
  if (cf.FileFormat() == TPxLPRFileFormat::ffFormattedText) {
    if (cf.IndentCount() > 0) line('I', std::to_string(cf.IndentCount()));
    if (cf.OutputWidth() > 0) line('W', std::to_string(cf.OutputWidth()));
  }
  if (!cf.BannerClass().empty()) line('C', cf.BannerClass());
  // The L line is what asks for a banner page; the class above only adds text to it.
  if (cf.BannerPage()) line('L', cf.UserName());
  if (!cf.TroffRomanFont().empty()) line('1', cf.TroffRomanFont());
  if (!cf.TroffItalicFont().empty()) line('2', cf.TroffItalicFont());
  if (!cf.TroffBoldFont().empty()) line('3', cf.TroffBoldFont());
  if (!cf.TroffSpecialFont().empty()) line('4', cf.TroffSpecialFont());
  return text;
}

// Without a connection it returns silently: no status is reported and the job number stays.
void TPxLPR::InternalPrint(TStream& stream) {
  if (!Connected()) return;
  // These checks stand before the try block, so a bad value reaches the caller as an exception and
  // the connection stays open.
  CheckQueue();
  const TPxLPRControlFile& cf = *FControlFile;
  for (const std::string* value : {&cf.UserName(), &cf.JobName(), &cf.BannerClass(),
                                   &cf.TroffRomanFont(), &cf.TroffItalicFont(),
                                   &cf.TroffBoldFont(), &cf.TroffSpecialFont()})
    CheckValue(*value);
  try {
    // Runs from 1 to 999 and then starts again at 1. As the field begins at 1, the first job of a
    // new client is 002.
    FJobNumber = FJobNumber + 1 >= 1000 ? 1 : FJobNumber + 1;
    // Status handlers run inside the try block, so a standard exception from one of them also
    // breaks off the job.
    DoOnLPRStatus(TPxLPRStatus::psPrinting, JobId());
    std::string host = GStack.HostName();
    // Replaces any host name the application has set.
    FControlFile->SetHostName(host.empty() ? "localhost" : host);
    CheckValue(FControlFile->HostName());
    // Here the byte 2 opens a job for the queue; inside the job the same byte announces the
    // control file and 3 the data file.
    SendLine("\x02" + FQueue);
    CheckReply();
    // The control file's length is its byte count, as the server reads it.
    const std::string control = GetControlData();
    const std::string suffix = JobId() + FControlFile->HostName();
    SendLine("\x02" + std::to_string(control.size()) + " cfA" + suffix);
    CheckReply();
    // The closing NUL is not part of the announced length: a control file of 60 bytes is announced
    // as 60 and sent as 61.
    IOHandler()->Write(control + std::string(1, '\0'));
    CheckReply();
    SendLine("\x03" + std::to_string(stream.Size()) + " dfA" + suffix);
    CheckReply();
    IOHandler()->Write(stream, 0);
    IOHandler()->Write(std::string(1, '\0'));
    CheckReply();
    DoOnLPRStatus(TPxLPRStatus::psJobCompleted, JobId());
  } catch (const std::exception& error) {
    // The job is broken off: the server holds a half-received job on this connection, so the
    // next job must not follow on it.
    Disconnect(false);
    DoOnLPRStatus(TPxLPRStatus::psError, error.what());
  }
}

void TPxLPR::Print(std::string_view text) {
  const TPxBytes bytes = ToBytes(text, PraxoTextEncoding_8Bit());
  Print(bytes);
}

void TPxLPR::Print(const TPxBytes& buffer) {
  TMemoryStream stream;
  // An empty buffer is not written, yet the job still goes out with a data file of length 0.
  if (!buffer.empty()) stream.WriteBuffer(buffer.data(), static_cast<std::int64_t>(buffer.size()));
  // Writing left the position at the end; sending has to start at the first byte.
  stream.SetPosition(0);
  InternalPrint(stream);
}

void TPxLPR::PrintFile(const std::string& fileName) {
  // Either kind of slash ends the directory part, so "/tmp/a.txt" gives the job name "a.txt". The
  // name stays set for later Print calls.
  const std::size_t slash = fileName.find_last_of("/\\");
  FControlFile->SetJobName(slash == std::string::npos ? fileName : fileName.substr(slash + 1));
  // Opened outside InternalPrint's try block, so a failure here reaches the caller instead of
  // becoming psError.
  TPxReadFileExclusiveStream stream(fileName);
  InternalPrint(stream);
}

std::string TPxLPR::GetQueueState(bool shortFormat, std::string_view list) {
  CheckQueue();
  CheckValue(list);
  DoOnLPRStatus(TPxLPRStatus::psGettingQueueState, std::string(list));
  // No acknowledgement is read: the answer is plain text that ends when the server closes, so
  // another command needs a new connection.
  SendLine((shortFormat ? "\x03" : "\x04") + FQueue + " " + std::string(list));
  const std::string state = PxQueryConnection::ReadUntilClosed(*IOHandler(), FMaxTextSize);
  DoOnLPRStatus(TPxLPRStatus::psGotQueueState, state);
  return state;
}

void TPxLPR::PrintWaitingJobs() {
  CheckQueue();
  // Unlike InternalPrint this does not test for a connection first; a standard exception from the
  // write or the reply is reported as psError.
  try {
    DoOnLPRStatus(TPxLPRStatus::psPrintingWaitingJobs, {});
    SendLine("\x01" + FQueue);
    CheckReply();
    DoOnLPRStatus(TPxLPRStatus::psPrintedWaitingJobs, {});
  } catch (const std::exception& error) {
    Disconnect(false);
    DoOnLPRStatus(TPxLPRStatus::psError, error.what());
  }
}

void TPxLPR::RemoveJobList(std::string_view list, bool asRoot) {
  CheckQueue();
  CheckValue(list);
  // The user name is checked only when it is sent; as root it does not enter the command.
  if (!asRoot) CheckValue(FControlFile->UserName());
  try {
    DoOnLPRStatus(TPxLPRStatus::psDeletingJobs, JobId());
    // For user "bob" and list "12 13" on queue "pr1", the line after the command byte is "pr1 bob
    // 12 13".
    SendLine("\x05" + FQueue + (asRoot ? " root " : " " + FControlFile->UserName() + " ") +
             std::string(list));
    CheckReply();
    DoOnLPRStatus(TPxLPRStatus::psJobsDeleted, JobId());
  } catch (const std::exception& error) {
    Disconnect(false);
    DoOnLPRStatus(TPxLPRStatus::psError, error.what());
  }
}

}  // namespace Praxo
